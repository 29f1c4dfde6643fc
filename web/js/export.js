// The register as files to take away: CSV with a header of the field names in the service's
// column order, or JSON as the list gives it (each record's fields in the order of their names).
// Passwords are in them only when asked for. A CSV file begins with a byte order mark, by which
// spreadsheets know it for UTF-8, and unless exact values are asked for, a cell that a spreadsheet
// would take for a formula (=, +, -, @, tab or CR first) gets a leading apostrophe; the import
// takes it off again.
import {guardCell, writeCsv} from './csv.js';
import {FIELD_NAMES} from './fields.js';

function namesOf({passwords}) {
  return FIELD_NAMES.filter((name) => passwords || name !== 'user_password');
}

export function recordsCsv(records, options) {
  const names = namesOf(options);
  const cell = options.exact ? (value) => value : guardCell;
  return `\ufeff${
      writeCsv([names, ...records.map((record) => names.map((name) => cell(record[name])))])}`;
}

export function recordsJson(records, options) {
  const names = [...namesOf(options)].sort();
  const list = records.map((record) => Object.fromEntries(names.map((n) => [n, record[n]])));
  return `${JSON.stringify(list, null, 2)}\n`;
}

// quorvane-records-2026-12-21.csv, or quorvane-records-shown-2026-12-21.json for the records a
// filter shows; the date is the local one.
export function exportName(kind, {shown = false, date = new Date()} = {}) {
  const two = (n) => String(n).padStart(2, '0');
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  return `quorvane-records${shown ? '-shown' : ''}-${day}.${kind}`;
}
