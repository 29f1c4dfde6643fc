// The records table: sortable columns, a filter over every field, passwords masked with show and
// copy buttons, and edit and delete buttons on each row. Every value goes into the page as text
// (textContent), never as markup, each in its own writing direction.
//
// Only the rows in view are drawn, with a few more above and below; spacer rows stand for the
// others, so that a register of 100 000 records scrolls as one list. Row heights differ (values
// wrap and hold line breaks): each drawn row is measured and remembered, the rest are guessed.
import {el} from './dom.js';
import {FIELDS} from './fields.js';
import {descending, orderBy} from './order.js';
import {levelBadge} from './summary.js';

const MASK = '\u2022'.repeat(8);  // the same length whatever the password's
const OVERSCAN_PX = 240;          // drawn beyond the view, so that Tab always finds a next row
const GUESS_PX = 44;              // the height of a row not yet measured, until one is

function describe(record) {
  return `${record.user_name || '(no user name)'} on ${record.platform_name || '(no platform)'}`;
}

const haystackOf = (record) => FIELDS.map((f) => record[f.name]).join('\u0000').toLowerCase();

export class RecordTable {
  // table: an empty <table> with a <thead> and a <tbody>, inside scroller, the element that
  // scrolls it.
  // actions.onEdit(record), actions.onDelete(record, row): the row's buttons were pressed.
  // actions.onCopy(ok): a password was copied to the clipboard, or could not be.
  // actions.onRender(shown, total): the rows to show were worked out anew.
  constructor(table, scroller, actions) {
    this.table = table;
    this.scroller = scroller;
    this.body = table.tBodies[0];
    this.actions = actions;
    this.records = [];
    this.haystacks = null;    // each record's fields in lower case, made when first needed
    this.orders = new Map();  // field name -> orderBy of the records
    this.unavailable = false;
    this.filter = '';
    this.exact = new Map();  // field name -> the value it must hold (the summary's buttons)
    this.sort = null;        // { name, direction: 1 | -1 }
    this.shown = null;       // the records to show, once worked out
    this.revealed = new WeakSet();
    this.marked = null;            // the record just added or changed
    this.heights = new WeakMap();  // record -> measured height of its row
    this.guess = GUESS_PX;
    this.rowHeights = new Float64Array(0);
    this.offsets = new Float64Array(1);
    this.drawnRows = new Map();  // record -> its <tr>, for the rows now drawn
    this.topSpacer = this.spacer();
    this.bottomSpacer = this.spacer();
    this.gapSpacer = this.spacer();  // between the rows in view and a row kept for the focus
    this.headers = new Map();
    this.rowRecords = new WeakMap();  // <tr> -> its record
    this.template = null;
    this.frame = 0;
    this.resting = 0;
    this.width = 0;
    this.buildHead();
    scroller.addEventListener('scroll', () => this.drawSoon());
    this.body.addEventListener('click', (event) => this.onClick(event));
    this.body.addEventListener('keydown', (event) => this.onKeyDown(event));
    // A row kept drawn only for the focus may go once the focus has left it.
    this.body.addEventListener('focusout', () => this.drawSoon());
    new ResizeObserver(() => {
      if (scroller.clientWidth !== this.width) {
        this.width = scroller.clientWidth;
        this.heights = new WeakMap();  // rows wrap anew
        this.layout();
      }
      this.drawSoon();
    }).observe(scroller);
    this.render();
  }

  spacer() {
    const cell = el('td', {colspan: String(FIELDS.length + 1)});
    return el('tr', {className: 'spacer', 'aria-hidden': 'true'}, [cell]);
  }

  buildHead() {
    const row = el('tr', {'aria-rowindex': '1'});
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
    this.haystacks = null;
    this.orders = new Map();
    this.unavailable = false;
    this.revealed = new WeakSet();
    this.render();
    // Ready for the first filter keystroke, after the rows are painted.
    setTimeout(() => this.haystacksNow(), 0);
  }

  haystacksNow() {
    if (!this.haystacks) this.haystacks = this.records.map(haystackOf);
    return this.haystacks;
  }

  // The list could not be read: no rows rather than rows that may be out of date.
  setUnavailable() {
    this.setRecords([]);
    this.unavailable = true;
    this.render();
  }

  setFilter(text) {
    this.filter = text.trim().toLowerCase();
    this.scroller.scrollTop = 0;
    this.render();
  }

  // Only records whose fields hold exactly these values (a Map of field name to value).
  setExactFilters(filters) {
    this.exact = filters;
    this.scroller.scrollTop = 0;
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
    if (this.shown) return this.shown;
    const exact = [...this.exact];
    const filter = this.filter;
    const haystacks = filter ? this.haystacksNow() : null;
    const records = this.records;
    const matches = (i) => (!filter || haystacks[i].includes(filter)) &&
        exact.every(([name, value]) => records[i][name] === value);
    let indexes;
    if (this.sort) {
      const {name, direction} = this.sort;
      if (!this.orders.has(name)) this.orders.set(name, orderBy(records, name));
      const order = this.orders.get(name);
      indexes = direction === 1 ? order.ascending : descending(order);
    } else {
      indexes = records.keys();
    }
    const shown = [];
    if (!filter && exact.length === 0) {
      for (const i of indexes) shown.push(records[i]);
    } else {
      for (const i of indexes)
        if (matches(i)) shown.push(records[i]);
    }
    this.shown = shown;
    return shown;
  }

  // Works out the rows to show anew and draws those in view.
  render() {
    this.shown = null;
    const shown = this.visible();
    this.drawnRows.clear();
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
      this.layout();
      this.body.replaceChildren(this.topSpacer, this.bottomSpacer);
      this.draw();
    }
    this.table.setAttribute('aria-rowcount', String(shown.length + 1));
    this.actions.onRender?.(shown.length, this.records.length);
  }

  // Where each shown row begins, from the heights measured or guessed.
  layout() {
    const shown = this.shown ?? [];
    this.rowHeights = new Float64Array(shown.length);
    for (let i = 0; i < shown.length; i += 1)
      this.rowHeights[i] = this.heights.get(shown[i]) ?? this.guess;
    this.sumUp();
  }

  sumUp() {
    const heights = this.rowHeights;
    const offsets = new Float64Array(heights.length + 1);
    let at = 0;
    for (let i = 0; i < heights.length; i += 1) {
      offsets[i] = at;
      at += heights[i];
    }
    offsets[heights.length] = at;
    this.offsets = offsets;
  }

  drawSoon() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  // The first row whose bottom is below the given height.
  rowAt(y) {
    const offsets = this.offsets;
    let low = 0;
    let high = offsets.length - 2;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (offsets[mid + 1] <= y)
        low = mid + 1;
      else
        high = mid;
    }
    return Math.max(0, low);
  }

  // Draws the rows in view (and OVERSCAN_PX around), reusing those already drawn.
  draw() {
    const shown = this.shown;
    if (!shown || shown.length === 0) return;
    const head = this.table.tHead.offsetHeight;
    const top = this.scroller.scrollTop - head;
    // The box grows with its rows up to its greatest height: rows for all of that are drawn.
    const most = parseFloat(getComputedStyle(this.scroller).maxHeight);
    const height = Math.max(this.scroller.clientHeight, Number.isFinite(most) ? most : innerHeight);
    // A jump (the scroll bar dragged, End pressed) draws the rows in view first, and those
    // around them once the scrolling rests.
    const inView = this.rowAt(top);
    const jumped = this.drawnRows.size > 0 && !this.drawnRows.has(shown[inView]);
    const around = jumped ? 0 : OVERSCAN_PX;
    clearTimeout(this.resting);
    if (jumped) this.resting = setTimeout(() => this.draw(), 120);
    const first = this.rowAt(top - around);
    const last = Math.min(shown.length - 1, this.rowAt(top + height + around));

    const rows = [];
    const drawn = new Map();
    for (let i = first; i <= last; i += 1) {
      const record = shown[i];
      const row = this.drawnRows.get(record) ?? this.renderRow(record);
      row.setAttribute('aria-rowindex', String(i + 2));
      row.classList.toggle('marked', record === this.marked);
      drawn.set(record, row);
      rows.push(row);
    }
    // The row holding the focus stays drawn wherever the view goes, so that the keyboard user
    // keeps their place: taking it out of the page would drop the focus.
    const kept = this.focusedRow();
    let keptIndex = -1;
    if (kept && !drawn.has(kept.record)) {
      keptIndex = kept.index;
      drawn.set(kept.record, kept.row);
    }
    this.drawnRows = drawn;
    this.placeSpacers(first, last, keptIndex);
    const wanted = [this.topSpacer, ...rows, this.bottomSpacer];
    if (keptIndex !== -1) {
      const gap = keptIndex < first ? [kept.row, this.gapSpacer] : [this.gapSpacer, kept.row];
      wanted.splice(keptIndex < first ? 1 : wanted.length - 1, 0, ...gap);
    }
    const current = [...this.body.children];
    if (current.length !== wanted.length || current.some((node, i) => node !== wanted[i])) {
      // The rows that stay are never moved (moving a node takes the focus out of it): what is
      // not wanted goes first, the gap too, and what is missing is put in around those that stay.
      const keep = new Set(wanted);
      keep.delete(this.gapSpacer);
      for (const node of current)
        if (!keep.has(node)) node.remove();
      let at = this.topSpacer;
      for (const node of wanted.slice(1)) {
        if (at.nextSibling !== node) at.after(node);
        at = node;
      }
    }
    this.measure(first, rows, top, keptIndex);
  }

  // The drawn row that holds the focus, with its record and its place among those shown.
  focusedRow() {
    const row = document.activeElement?.closest('tr');
    const record = row && this.rowRecords.get(row);
    if (!record || this.drawnRows.get(record) !== row) return null;
    return {row, record, index: Number(row.getAttribute('aria-rowindex')) - 2};
  }

  // The spacers stand for the rows not drawn: above the first drawn, below the last, and between
  // those and a row kept drawn for the focus.
  placeSpacers(first, last, keptIndex) {
    const offsets = this.offsets;
    const end = offsets[this.shown.length];
    if (keptIndex === -1) {
      this.setSpacer(this.topSpacer, offsets[first]);
      this.setSpacer(this.bottomSpacer, end - offsets[last + 1]);
    } else if (keptIndex < first) {
      this.setSpacer(this.topSpacer, offsets[keptIndex]);
      this.setSpacer(this.gapSpacer, offsets[first] - offsets[keptIndex + 1]);
      this.setSpacer(this.bottomSpacer, end - offsets[last + 1]);
    } else {
      this.setSpacer(this.topSpacer, offsets[first]);
      this.setSpacer(this.gapSpacer, offsets[keptIndex] - offsets[last + 1]);
      this.setSpacer(this.bottomSpacer, end - offsets[keptIndex + 1]);
    }
  }

  setSpacer(spacer, px) {
    spacer.hidden = px <= 0;
    spacer.firstChild.style.height = `${px}px`;
  }

  // Tab from the last button of a row goes to the next record's buttons, and Shift+Tab from the
  // first to the previous record's, even where that row is not drawn yet (the page draws the
  // rows in view a frame after it scrolls, and a busy machine may handle several key presses
  // before that frame).
  onKeyDown(event) {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const row = event.target.closest('tr');
    const record = row && this.rowRecords.get(row);
    if (!record || this.drawnRows.get(record) !== row) return;
    const buttons = row.querySelectorAll('button');
    const back = event.shiftKey;
    if (event.target !== buttons[back ? 0 : buttons.length - 1]) return;
    const index = Number(row.getAttribute('aria-rowindex')) - 2 + (back ? -1 : 1);
    const next = this.shown?.[index];
    if (!next) return;  // the first or the last record: the focus leaves the table
    const drawnNext = this.drawnRows.get(next);
    if (drawnNext && drawnNext === (back ? row.previousElementSibling : row.nextElementSibling))
      return;  // the browser's own Tab reaches it
    event.preventDefault();
    const target = this.bringIntoView(index).querySelectorAll('button');
    target[back ? target.length - 1 : 0].focus();
  }

  // Scrolls the table as little as it takes to have the shown record at index in view, draws
  // it now, and returns its row.
  bringIntoView(index) {
    const head = this.table.tHead.offsetHeight;
    const rowTop = this.offsets[index];
    const rowHeight = this.offsets[index + 1] - rowTop;
    const view = this.scroller.clientHeight - head;
    const scrollTop = this.scroller.scrollTop;
    if (rowTop < scrollTop)
      this.scroller.scrollTop = rowTop;
    else if (rowTop + rowHeight > scrollTop + view)
      this.scroller.scrollTop = rowTop + rowHeight - view;
    this.draw();
    return this.drawnRows.get(this.shown[index]);
  }

  // Takes the heights of the rows just drawn; rows above the view that turn out taller or
  // shorter than guessed move the view by as much, so that what is in view stays.
  measure(first, rows, top, keptIndex) {
    if (rows.length === 0) return;
    const tops = rows.map((row) => row.getBoundingClientRect().top);
    const after = rows.at(-1).nextElementSibling;
    tops.push(
        after.hidden ? rows.at(-1).getBoundingClientRect().bottom :
                       after.getBoundingClientRect().top);
    let changed = false;
    let above = 0;
    let measuredSum = 0;
    for (let i = 0; i < rows.length; i += 1) {
      const record = this.shown[first + i];
      const h = tops[i + 1] - tops[i];
      measuredSum += h;
      const before = this.rowHeights[first + i];
      this.heights.set(record, h);
      if (Math.abs(h - before) > 0.5) {
        changed = true;
        if (this.offsets[first + i] < top) above += h - before;
        this.rowHeights[first + i] = h;
      }
    }
    if (!changed) return;
    if (this.guess === GUESS_PX) {
      this.guess = measuredSum / rows.length;
      this.layout();
    } else {
      this.sumUp();
    }
    this.placeSpacers(first, first + rows.length - 1, keptIndex);
    if (above !== 0 && top > 0) this.scroller.scrollTop += above;
    this.drawSoon();  // the rows in view may be others now
  }

  // Scrolls the table (not the page) so that the record's row is in view, marks it and
  // returns its row; null when the filter does not show it.
  reveal(record) {
    this.marked = record;
    const index = this.visible().indexOf(record);
    if (index === -1) return null;
    const head = this.table.tHead.offsetHeight;
    const rowTop = this.offsets[index] + head;
    const rowHeight = this.offsets[index + 1] - this.offsets[index];
    const view = this.scroller.clientHeight;
    if (rowTop < this.scroller.scrollTop + head ||
        rowTop + rowHeight > this.scroller.scrollTop + view) {
      this.scroller.scrollTop = Math.max(0, rowTop - head - (view - head - rowHeight) / 2);
    }
    this.draw();
    return this.drawnRows.get(record) ?? null;
  }

  // The drawn row of a record, if it is drawn.
  rowOf(record) { return this.drawnRows.get(record) ?? null; }

  // The record shown at a place, or the last one when there are fewer.
  recordNear(index) {
    const shown = this.visible();
    return shown[Math.min(index, shown.length - 1)] ?? null;
  }

  indexOf(record) { return this.visible().indexOf(record); }

  // A row to copy for each record: cloning it is quicker than building each anew.
  rowTemplate() {
    if (this.template) return this.template;
    const button = (act, text, className = 'small') =>
        el('button', {type: 'button', className, 'data-act': act, text});
    const cells = FIELDS.map((field) => {
      const cell = el('td', {'data-label': field.label, 'data-field': field.name});
      if (field.secret) {
        cell.append(el('span', {className: 'secret-line'}, [
          el('span', {className: 'secret masked', dir: 'auto', text: MASK}),
          ' ',
          el('span', {className: 'secret-buttons'},
             [button('show', 'Show'), ' ', button('copy', 'Copy')]),
        ]));
      }
      return cell;
    });
    const actions =
        el('div', {className: 'row-actions'},
           [button('edit', 'Edit', ''), button('delete', 'Delete', 'danger')]);
    cells.push(el('td', {'data-label': 'Actions', className: 'actions'}, [actions]));
    this.template = el('tr', {}, cells);
    return this.template;
  }

  renderRow(record) {
    const row = this.rowTemplate().cloneNode(true);
    const cells = row.cells;
    FIELDS.forEach((field, i) => {
      const value = record[field.name];
      if (field.secret || value === '') return;
      cells[i].append(
          field.name === 'danger_level' ? levelBadge(value) :
                                          el('span', {dir: 'auto', text: value}));
    });
    const who = describe(record);
    const [show, copy, edit, remove] = row.querySelectorAll('button');
    show.setAttribute('aria-pressed', 'false');
    show.setAttribute('aria-label', `Show password of ${who}`);
    copy.setAttribute('aria-label', `Copy password of ${who}`);
    edit.setAttribute('aria-label', `Edit ${who}`);
    remove.setAttribute('aria-label', `Delete ${who}`);
    if (this.revealed.has(record)) this.paintSecret(row, record);
    this.rowRecords.set(row, record);
    return row;
  }

  // The buttons of every row, by one listener.
  onClick(event) {
    const button = event.target.closest('button[data-act]');
    const row = button?.closest('tr');
    const record = row && this.rowRecords.get(row);
    if (!record) return;
    const act = button.dataset.act;
    if (act === 'edit') {
      this.actions.onEdit(record);
    } else if (act === 'delete') {
      this.actions.onDelete(record);
    } else if (act === 'copy') {
      copyText(record.user_password).then((ok) => this.actions.onCopy(ok));
    } else if (act === 'show') {
      if (this.revealed.has(record))
        this.revealed.delete(record);
      else
        this.revealed.add(record);
      this.paintSecret(row, record);
    }
  }

  paintSecret(row, record) {
    const open = this.revealed.has(record);
    const value = row.querySelector('.secret');
    const show = row.querySelector('button[data-act="show"]');
    value.textContent = open ? record.user_password : MASK;
    value.classList.toggle('masked', !open);
    show.textContent = open ? 'Hide' : 'Show';
    show.setAttribute('aria-pressed', String(open));
    show.setAttribute('aria-label', `${open ? 'Hide' : 'Show'} password of ${describe(record)}`);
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
