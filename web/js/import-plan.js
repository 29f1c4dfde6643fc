// What a CSV file would bring into the register: which rows can be sent as they are, which
// cannot and why, and which carry a record key that the register (or an earlier row) already
// has. Nothing here talks to the service.
import {detectSeparator, looksGuarded, readCsv, unguardCell} from './csv.js';
import {FIELDS, KEY_FIELDS} from './fields.js';

const keyOf = (record) => JSON.stringify(KEY_FIELDS.map((f) => record[f.name]));

const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);

function listed(words) {
  return words.length < 2 ? words.join('') : `${words.slice(0, -1).join(', ')} and ${words.at(-1)}`;
}

// A column's name as the header may write it: a field's name or its label in the form, in any case,
// with blanks or underscores between the words.
const headerWord = (text) => text.trim().toLowerCase().replace(/[\s_]+/g, ' ');
const HEADER_NAMES = new Map();
for (const field of FIELDS) {
  HEADER_NAMES.set(headerWord(field.name), field);
  HEADER_NAMES.set(headerWord(field.label), field);
}

const SEPARATOR_NAMES = {
  ',': 'commas',
  ';': 'semicolons',
  '\t': 'tabs'
};

// Returns { problem } when the file as a whole cannot be taken (no header, no known column, a key
// field without a column), else
//   { rows, columns: { ignored, missing }, separator, unguarded }
// rows: one entry per data row, { line, record, status, reason }, status one of
//   'ready'      can be sent
//   'bad'        cannot be sent (reason says why)
//   'duplicate'  its key is already in the register or on an earlier row (reason says where)
// ignored: the header's names that are no field (or a field named again); missing: the labels
// of the fields without a column, left empty in every record. separator: the words for what
// separates the cells. unguarded: how many cells lost the apostrophe that an export puts before a
// cell a spreadsheet would take for a formula (a file with such a guard, and no cell that begins
// like a formula, is taken for one).
export function planImport(text, existing) {
  const separator = detectSeparator(text);
  const lines = readCsv(text, separator);
  if (lines.length === 0) return {problem: 'The file holds no lines.'};
  const [head, ...body] = lines;
  if (head.error) return {problem: `The header line cannot be read: ${head.error}.`};

  const columns = new Map();  // field name -> its column
  const ignored = [];
  head.cells.forEach((cell, index) => {
    const field = HEADER_NAMES.get(headerWord(cell));
    if (field && !columns.has(field.name))
      columns.set(field.name, index);
    else
      ignored.push(cell);
  });
  if (columns.size === 0) {
    return {
      problem: 'The header line names none of the fields (basic_tool_type, basic_tool_id, ' +
          'platform_name, danger_level, user_name, user_password, remark, or Tool type, Tool ' +
          'id, Platform, Danger level, User name, Password, Remark).',
    };
  }
  const noKey = KEY_FIELDS.filter((f) => !columns.has(f.name)).map((f) => f.label.toLowerCase());
  if (noKey.length > 0) {
    return {
      problem: `The header line has no column for ${listed(noKey)}: without ${
                   noKey.length === 1 ? 'it' : 'them'} no record could ever be changed or ` +
          'deleted, so none is imported.',
    };
  }
  const missing = FIELDS.filter((f) => !columns.has(f.name)).map((f) => f.label.toLowerCase());

  const guarded = looksGuarded(body.flatMap((row) => row.cells ?? []));
  let unguarded = 0;
  const cellOf = (text) => {
    if (!guarded) return text;
    const exact = unguardCell(text);
    if (exact !== text) unguarded += 1;
    return exact;
  };

  const known = new Map();  // key -> where it was seen first: 0 for the register, else a line
  for (const record of existing) known.set(keyOf(record), 0);
  const width = head.cells.length;
  const rows = body.map(({line, cells, error}) => {
    if (error)
      return {line, record: null, status: 'bad', reason: `This line cannot be read: ${error}.`};
    if (cells.length !== width) {
      return {
        line,
        record: null,
        status: 'bad',
        reason: `This line has ${cells.length} cell${cells.length === 1 ? '' : 's'} where the ` +
            `header has ${width}.`,
      };
    }
    const record = {};
    for (const field of FIELDS) {
      record[field.name] = columns.has(field.name) ? cellOf(cells[columns.get(field.name)]) : '';
    }
    const empty = KEY_FIELDS.filter((f) => record[f.name] === '').map((f) => f.label.toLowerCase());
    if (empty.length > 0) {
      return {
        line,
        record,
        status: 'bad',
        reason: `${capital(listed(empty))} ${
                    empty.length === 1 ? 'is' : 'are'} empty: the record could ` +
            'never be changed or deleted.',
      };
    }
    const key = keyOf(record);
    if (known.has(key)) {
      const first = known.get(key);
      return {
        line,
        record,
        status: 'duplicate',
        reason: first === 0 ? 'Its key is already in the register.' :
                              `Its key is the same as on line ${first}.`,
      };
    }
    known.set(key, line);
    return {line, record, status: 'ready', reason: ''};
  });
  return {rows, columns: {ignored, missing}, separator: SEPARATOR_NAMES[separator], unguarded};
}
