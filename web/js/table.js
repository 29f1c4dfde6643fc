// The records table: sortable columns, a filter over every field, passwords masked with show and
// copy buttons, and edit and delete buttons on each row. Every value goes into the page as text
// (textContent), never as markup.
import {el} from './dom.js';
import {FIELDS} from './fields.js';
import {levelBadge} from './summary.js';

const MASK = '\u2022'.repeat(8);  // the same length whatever the password's
// Rows drawn at first, and added by each press of "show more": a register of thousands of records
// is filtered and sorted whole, but drawn a part at a time, so that the page stays quick.
const ROWS_AT_ONCE = 200;
const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});


function describe(record) {
  return `${record.user_name || '(no user name)'} on ${record.platform_name || '(no platform)'}`;
}

export class RecordTable {
  // table: an empty <table> with a <thead> and a <tbody>.
  // actions.onEdit(record), actions.onDelete(record): the row's buttons were pressed.
  // actions.onCopy(ok): a password was copied to the clipboard, or could not be.
  // actions.onRender(shown, total): the rows were drawn anew.
  constructor(table, actions) {
    this.table = table;
    this.body = table.tBodies[0];
    this.actions = actions;
    this.records = [];
    this.unavailable = false;
    this.filter = '';
    this.drawn = ROWS_AT_ONCE;
    this.exact = new Map();  // field name -> the value it must hold (the summary's buttons)
    this.sort = null;        // { name, direction: 1 | -1 }
    this.revealed = new WeakSet();
    this.headers = new Map();
    this.buildHead();
    this.render();
  }

  buildHead() {
    const row = el('tr');
    for (const field of FIELDS) {
      const button = el('button', {type: 'button', className: 'sort'}, [
        el('span', {text: field.label}),
        el('span', {className: 'sort-mark', 'aria-hidden': 'true'}),
      ]);
      button.addEventListener('click', () => this.sortBy(field.name));
      const th = el('th', {scope: 'col'}, [button]);
      this.headers.set(field.name, th);
      row.append(th);
    }
    row.append(el('th', {scope: 'col', text: 'Actions'}));
    this.table.tHead.replaceChildren(row);
  }

  setRecords(records) {
    this.records = records;
    this.unavailable = false;
    this.revealed = new WeakSet();
    this.render();
  }

  // The list could not be read: no rows rather than rows that may be out of date.
  setUnavailable() {
    this.setRecords([]);
    this.unavailable = true;
    this.render();
  }

  setFilter(text) {
    this.filter = text.trim().toLowerCase();
    this.drawn = ROWS_AT_ONCE;
    this.render();
  }

  // Only records whose fields hold exactly these values (a Map of field name to value).
  setExactFilters(filters) {
    this.exact = filters;
    this.drawn = ROWS_AT_ONCE;
    this.render();
  }

  // Sorts by a column; the same column again turns the order round.
  sortBy(name) {
    const direction = this.sort?.name === name ? -this.sort.direction : 1;
    this.sort = {name, direction};
    for (const [field, th] of this.headers) {
      const mark = th.querySelector('.sort-mark');
      if (field === name) {
        th.setAttribute('aria-sort', direction === 1 ? 'ascending' : 'descending');
        mark.textContent = direction === 1 ? '\u25b2' : '\u25bc';
      } else {
        th.removeAttribute('aria-sort');
        mark.textContent = '';
      }
    }
    this.render();
  }

  // The records to show, filtered and sorted; equal values keep the service's order.
  visible() {
    const exact = [...this.exact];
    const matches = (record) => exact.every(([name, value]) => record[name] === value) &&
        (!this.filter || FIELDS.some((f) => record[f.name].toLowerCase().includes(this.filter)));
    const shown =
        this.records.map((record, index) => ({record, index})).filter((e) => matches(e.record));
    if (this.sort) {
      const {name, direction} = this.sort;
      shown.sort(
          (a, b) =>
              direction * collator.compare(a.record[name], b.record[name]) || a.index - b.index,
      );
    }
    return shown.map((e) => e.record);
  }

  render() {
    const shown = this.visible();
    if (shown.length === 0) {
      let text = 'No record matches the filter.';
      if (this.unavailable)
        text = 'The records could not be read.';
      else if (this.records.length === 0)
        text = 'No records yet.';
      this.body.replaceChildren(
          el('tr', {className: 'empty'}, [el('td', {colspan: String(FIELDS.length + 1), text})]),
      );
    } else {
      const rows = shown.slice(0, this.drawn).map((record) => this.renderRow(record));
      if (shown.length > this.drawn) rows.push(this.moreRow(shown.length));
      this.body.replaceChildren(...rows);
    }
    this.actions.onRender?.(shown.length, this.records.length);
  }

  moreRow(count) {
    const more = Math.min(ROWS_AT_ONCE, count - this.drawn);
    const button = el('button', {type: 'button', text: `Show ${more} more`});
    button.addEventListener('click', () => {
      const first = this.drawn;
      this.drawn += ROWS_AT_ONCE;
      this.render();
      // The focus goes on with the reading: to the first of the rows just drawn.
      this.body.rows[first]?.querySelector('button')?.focus();
    });
    const text = `The first ${this.drawn} of ${count} records are shown. `;
    return el('tr', {className: 'more'}, [
      el('td', {colspan: String(FIELDS.length + 1)}, [text, button]),
    ]);
  }

  renderRow(record) {
    const row = el('tr');
    for (const field of FIELDS) {
      const cell = el('td', {'data-label': field.label, 'data-field': field.name});
      if (field.secret)
        this.fillSecret(cell, record, field.name);
      else if (field.name === 'danger_level' && record.danger_level !== '')
        cell.append(levelBadge(record.danger_level));
      else
        cell.textContent = record[field.name];
      row.append(cell);
    }
    const edit =
        el('button', {type: 'button', 'aria-label': `Edit ${describe(record)}`, text: 'Edit'});
    edit.addEventListener('click', () => this.actions.onEdit(record));
    const remove = el('button', {
      type: 'button',
      className: 'danger',
      'aria-label': `Delete ${describe(record)}`,
      text: 'Delete',
    });
    remove.addEventListener('click', () => this.actions.onDelete(record));
    const buttons = el('div', {className: 'row-actions'}, [edit, remove]);
    row.append(el('td', {'data-label': 'Actions', className: 'actions'}, [buttons]));
    return row;
  }

  fillSecret(cell, record, name) {
    const value = el('span', {className: 'secret'});
    const show = el('button', {type: 'button', className: 'small', 'aria-pressed': 'false'});
    const paint = () => {
      const open = this.revealed.has(record);
      value.textContent = open ? record[name] : MASK;
      value.classList.toggle('masked', !open);
      show.textContent = open ? 'Hide' : 'Show';
      show.setAttribute('aria-pressed', String(open));
      show.setAttribute('aria-label', `${open ? 'Hide' : 'Show'} password of ${describe(record)}`);
    };
    show.addEventListener('click', () => {
      if (this.revealed.has(record))
        this.revealed.delete(record);
      else
        this.revealed.add(record);
      paint();
    });
    const copy = el('button', {
      type: 'button',
      className: 'small',
      'aria-label': `Copy password of ${describe(record)}`,
      text: 'Copy',
    });
    copy.addEventListener('click', async () => this.actions.onCopy(await copyText(record[name])));
    paint();
    // One wrapper, so that the narrow layout keeps the value and its buttons on one line.
    const buttons = el('span', {className: 'secret-buttons'}, [show, ' ', copy]);
    cell.append(el('span', {className: 'secret-line'}, [value, ' ', buttons]));
  }
}

// Puts a text on the clipboard. The clipboard interface needs a secure context (which
// http://127.0.0.1 is, a private address is not); elsewhere a selected text area is copied.
async function copyText(text) {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      // fall through to the older way
    }
  }
  const before = document.activeElement;
  const area = el('textarea', {readonly: '', className: 'offscreen', 'aria-hidden': 'true'});
  area.value = text;
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  before?.focus();
  return ok;
}
