// Bringing records in from a CSV file: a preview first, then one create per row, a few at a time,
// with a progress bar, a way to stop, and a summary of the rows that failed in the page's usual
// words.
import {addRecord} from './api.js';
import {el, plural, showMessage as show} from './dom.js';
import {FIELDS} from './fields.js';
import {planImport} from './import-plan.js';
import {describeChange} from './messages.js';
import {sendAll} from './pool.js';

const IN_FLIGHT = 4;
const PAINT_EVERY_MS = 150;
const FIRST_ROWS = 5;    // rows of the file shown in the preview
const MOST_LISTED = 20;  // rows listed by name among those that cannot be sent, or failed
const MAX_BYTES = 32 * 1024 * 1024;

const byId = (id) => document.getElementById(id);

function describeRow(record) { return `${record.user_name} on ${record.platform_name}`; }

// A list of rows with what is wrong with each, the first MOST_LISTED of them.
function rowList(rows, text) {
  const items = rows.slice(0, MOST_LISTED).map((row) => el('li', {text: text(row)}));
  if (rows.length > MOST_LISTED) {
    items.push(el('li', {text: `and ${plural(rows.length - MOST_LISTED, 'more row')}`}));
  }
  return el('ul', {className: 'row-problems'}, items);
}

export class ImportPanel {
  // page.address: the service's address.
  // page.reread(): reads the list again; resolves to the records or null when it failed.
  constructor(page) {
    this.page = page;
    this.plan = null;
    this.running = null;  // { stop } while an import runs
    byId('import-file').addEventListener('change', (e) => this.choose(e.target.files[0]));
    byId('import-anyway').addEventListener('change', () => this.showPlan());
    byId('import-start').addEventListener('click', () => this.start());
    byId('import-cancel').addEventListener('click', () => this.cancel());
  }

  async choose(file) {
    byId('import-summary').hidden = true;
    byId('import-progress').hidden = true;
    this.plan = null;
    byId('import-preview').hidden = true;
    if (!file) return;
    const counts = byId('import-counts');
    const fail = (text) => {
      byId('import-preview').hidden = false;
      for (const id of ['import-first-rows', 'import-problems', 'import-start'])
        byId(id).hidden = true;
      byId('import-anyway').parentElement.hidden = true;
      show(counts, {ok: false, text: `${file.name} cannot be imported: ${text}`});
    };
    if (file.size > MAX_BYTES) return fail(`it is larger than ${MAX_BYTES / 1024 / 1024} MiB.`);
    // Spreadsheets on Windows write their own code page unless told to write UTF-8: a file that
    // is not UTF-8 is read as Windows-1252, and the preview shows the letters as read.
    const bytes = await file.arrayBuffer();
    let text;
    let encoding = 'UTF-8';
    try {
      text = new TextDecoder('utf-8', {fatal: true}).decode(bytes);
    } catch {
      text = new TextDecoder('windows-1252').decode(bytes);
      encoding = 'Windows-1252';
    }
    const existing = await this.page.reread();
    if (!existing) return fail('the list could not be read, so its keys cannot be compared.');
    const plan = planImport(text, existing);
    if (plan.problem) return fail(plan.problem);
    this.plan = {...plan, name: file.name, encoding};
    this.showPlan();
  }

  // The rows that would be sent, as the options stand.
  toSend() {
    const anyway = byId('import-anyway').checked;
    return this.plan.rows.filter(
        (r) => r.status === 'ready' || (anyway && r.status === 'duplicate'));
  }

  showPlan() {
    if (!this.plan) return;
    const {rows, columns, name, encoding, separator, unguarded} = this.plan;
    const bad = rows.filter((r) => r.status === 'bad');
    const duplicates = rows.filter((r) => r.status === 'duplicate');
    const anyway = byId('import-anyway').checked;
    const sending = this.toSend().length;
    const parts = [`${name}: ${plural(rows.length, 'row')}`, `${sending} to import`];
    if (duplicates.length) {
      parts.push(`${duplicates.length} with a key already in the register or on an earlier line${
          anyway ? ' (imported as well)' : ' (left out)'}`);
    }
    if (bad.length) parts.push(`${bad.length} that cannot be sent`);
    let text = `${parts.join(', ')}.`;
    if (encoding !== 'UTF-8') {
      text = `${name} is not UTF-8 text: it is read as ${encoding} (Western European). Check ` +
          'the letters in the rows below before importing; if they are wrong, save the file as ' +
          `UTF-8 and choose it again. ${text}`;
    }
    if (separator !== 'commas') text += ` Cells separated by ${separator}.`;
    if (unguarded) {
      text += ` ${unguarded === 1 ? '1 cell loses' : `${unguarded} cells lose`} the leading ' ` +
          'that kept a spreadsheet from taking it for a formula.';
    }
    if (columns.ignored.length) {
      text += ` Columns left out: ${columns.ignored.map((c) => `"${c}"`).join(', ')}.`;
    }
    if (columns.missing.length) text += ` No column for ${columns.missing.join(', ')}: left empty.`;
    byId('import-preview').hidden = false;
    show(byId('import-counts'), {ok: bad.length === 0, text});

    const first = rows.filter((r) => r.record).slice(0, FIRST_ROWS);
    const table = byId('import-first-rows');
    table.hidden = first.length === 0;
    byId('import-first-caption').textContent =
        `The first ${plural(first.length, 'row')} as they will be stored`;
    table.tHead.replaceChildren(el('tr', {}, [
      el('th', {scope: 'col', text: 'Line'}),
      ...FIELDS.map((f) => el('th', {scope: 'col', text: f.label})),
    ]));
    table.tBodies[0].replaceChildren(...first.map(
        (row) => el('tr', {}, [
          el('td', {text: String(row.line)}),
          ...FIELDS.map(
              (f) => el('td', {
                text: f.secret && row.record[f.name] ? '\u2022'.repeat(8) : row.record[f.name]
              })),
        ])));

    const problems = byId('import-problems');
    problems.hidden = false;
    const blocks = [];
    if (bad.length) {
      blocks.push(
          el('p', {text: 'Rows that cannot be sent:'}),
          rowList(bad, (r) => `Line ${r.line}: ${r.reason}`));
    }
    if (duplicates.length && !anyway) {
      blocks.push(
          el('p', {text: 'Rows left out, since their key is already there:'}),
          rowList(duplicates, (r) => `Line ${r.line} (${describeRow(r.record)}): ${r.reason}`));
    }
    problems.replaceChildren(...blocks);
    byId('import-anyway').parentElement.hidden = duplicates.length === 0;
    const start = byId('import-start');
    start.hidden = false;
    start.disabled = sending === 0;
    start.textContent = `Import ${plural(sending, 'record')}`;
  }

  async start() {
    if (!this.plan || this.running) return;
    const rows = this.toSend();
    if (rows.length === 0) return;
    const plan = this.plan;
    const anyway = byId('import-anyway').checked;
    const counts = {added: 0, failed: []};
    const run = {stopping: false, paint: () => {}};
    this.running = run;
    for (const id of ['import-file', 'import-start', 'import-anyway']) byId(id).disabled = true;
    byId('import-summary').hidden = true;
    byId('import-progress').hidden = false;
    const cancel = byId('import-cancel');
    cancel.hidden = false;
    cancel.disabled = false;
    cancel.focus();
    const bar = byId('import-bar');
    const fill = bar.querySelector('.bar-fill');
    const words = byId('import-progress-text');
    bar.setAttribute('aria-valuemax', String(rows.length));
    let inFlight = 0;
    const paint = () => {
      const done = counts.added + counts.failed.length;
      const text =
          `${done} of ${rows.length} sent: ${counts.added} added, ${counts.failed.length} failed.${
              run.stopping ? ` Stopping after the ${plural(inFlight, 'request')} under way.` : ''}`;
      bar.setAttribute('aria-valuenow', String(done));
      bar.setAttribute('aria-valuetext', text);
      fill.style.width = `${(100 * done) / rows.length}%`;
      words.textContent = text;
    };
    // A few times a second: thousands of answers a minute need not each redraw the bar.
    let painting = false;
    const paintSoon = () => {
      if (painting) return;
      painting = true;
      setTimeout(() => {
        painting = false;
        paint();
      }, PAINT_EVERY_MS);
    };
    run.paint = paint;
    paint();

    const address = this.page.address;
    const started = await sendAll(rows, async (row) => {
      inFlight += 1;
      try {
        return describeChange('add', await addRecord(address, row.record), address);
      } finally {
        inFlight -= 1;
      }
    }, {
      limit: IN_FLIGHT,
      stopped: () => run.stopping,
      onDone: (row, outcome) => {
        if (outcome.ok)
          counts.added += 1;
        else
          counts.failed.push({row, text: outcome.text});
        paintSoon();
      },
    });
    paint();

    this.running = null;
    for (const id of ['import-file', 'import-start', 'import-anyway']) byId(id).disabled = false;
    cancel.hidden = true;
    await this.page.reread();
    this.summarise({plan, rows, started, counts, anyway, cancelled: run.stopping});
  }

  cancel() {
    if (!this.running) return;
    this.running.stopping = true;
    this.running.paint();
    byId('import-cancel').disabled = true;
  }

  summarise({plan, rows, started, counts, anyway, cancelled}) {
    const summary = byId('import-summary');
    const notSent = rows.length - started;
    const bad = plan.rows.filter((r) => r.status === 'bad').length;
    const left = anyway ? 0 : plan.rows.filter((r) => r.status === 'duplicate').length;
    const parts = [`${counts.added} added`, `${counts.failed.length} failed`];
    if (notSent) parts.push(`${notSent} not sent`);
    if (left) parts.push(`${left} left out, their key already there`);
    if (bad) parts.push(`${bad} that could not be sent`);
    const head = cancelled ?
        `Import of ${plan.name} cancelled after ${started} of ${rows.length} records` :
        `Import of ${plan.name} finished`;
    const blocks = [el('p', {text: `${head}: ${parts.join(', ')}.`})];
    if (counts.failed.length) {
      const failed = counts.failed.sort((a, b) => a.row.line - b.row.line);
      blocks.push(
          el('p', {text: 'Rows that failed:'}),
          rowList(failed, (f) => `Line ${f.row.line} (${describeRow(f.row.record)}): ${f.text}`));
    }
    summary.replaceChildren(...blocks);
    summary.dataset.state = counts.failed.length || cancelled ? 'error' : 'ok';
    summary.hidden = false;
    summary.focus();
    // Sent rows are in the register now: a second press would only find them there.
    this.plan = null;
    byId('import-preview').hidden = true;
    byId('import-file').value = '';
  }
}
