// What a CSV file would bring into the register: which rows can be sent as they are, which
// cannot and why, and which carry a record key that the register (or an earlier row) already
// has. Nothing here talks to the service.
import {readCsv} from './csv.js';
import {FIELDS, KEY_FIELDS} from './fields.js';

const keyOf = (record) => JSON.stringify(KEY_FIELDS.map((f) => record[f.name]));

const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);

function listed(words) {
  return words.length < 2 ? words.join('') : `${words.slice(0, -1).join(', ')} and ${words.at(-1)}`;
}

// Returns { problem } when the file as a whole cannot be taken (no header, no known column), else
//   { rows, columns: { ignored, missing } }
// rows: one entry per data row, { line, record, status, reason }, status one of
//   'ready'      can be sent
//   'bad'        cannot be sent (reason says why)
//   'duplicate'  its key is already in the register or on an earlier row (reason says where)
// ignored: the header's names that are no field (or a field named again); missing: the labels
// of the fields without a column, left empty in every record.
export function planImport(text, existing) {
  const lines = readCsv(text);
  if (lines.length === 0) return {problem: 'The file holds no lines.'};
  const [head, ...body] = lines;
  if (head.error) return {problem: `The header line cannot be read: ${head.error}.`};

  const columns = new Map();  // field name -> its column
  const ignored = [];
  head.cells.forEach((cell, index) => {
    const name = cell.trim().toLowerCase();
    const field = FIELDS.find((f) => f.name === name);
    if (field && !columns.has(field.name))
      columns.set(field.name, index);
    else
      ignored.push(cell);
  });
  if (columns.size === 0) {
    return {
      problem: 'The header line names none of the fields (basic_tool_type, basic_tool_id, ' +
          'platform_name, danger_level, user_name, user_password, remark).',
    };
  }
  const missing = FIELDS.filter((f) => !columns.has(f.name)).map((f) => f.label.toLowerCase());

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
      record[field.name] = columns.has(field.name) ? cells[columns.get(field.name)] : '';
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
  return {rows, columns: {ignored, missing}};
}
