// Taking the register out as a file: every record or those the table shows, as CSV or JSON,
// with the passwords only when asked for.
import {el, plural, showMessage as show} from './dom.js';
import {exportName, recordsCsv, recordsJson} from './export.js';

const byId = (id) => document.getElementById(id);

function download(name, type, text) {
  const url = URL.createObjectURL(new Blob([text], {type}));
  const link = el('a', {href: url, download: name});
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export class ExportPanel {
  // page.reread(): reads the list again; resolves to the records or null when it failed.
  // page.shown(): the records the table shows, as it shows them.
  constructor(page) {
    this.page = page;
    byId('export-csv').addEventListener('click', () => this.export('csv'));
    byId('export-json').addEventListener('click', () => this.export('json'));
  }

  async export(kind) {
    const outcome = byId('export-outcome');
    const all = await this.page.reread();
    if (!all) {
      show(outcome, {ok: false, text: 'Nothing exported: the list could not be read.'});
      return;
    }
    const shown = document.querySelector('input[name="export-scope"]:checked').value === 'shown';
    const records = shown ? this.page.shown() : all;
    const passwords = byId('export-passwords').checked;
    const exact = byId('export-exact').checked;
    const name = exportName(kind, {shown});
    if (kind === 'csv')
      download(name, 'text/csv;charset=utf-8', recordsCsv(records, {passwords, exact}));
    else
      download(name, 'application/json', recordsJson(records, {passwords}));
    show(outcome, {
      ok: true,
      text: `Exported ${plural(records.length, 'record')} to ${name}, ${
          passwords ? 'with the passwords' : 'without the passwords'}.`,
    });
  }
}
