// Comma-separated values as RFC 4180 writes them: cells quoted where needed (a comma, a quote or a
// line break in them), quotes doubled inside, CRLF after every line. The reader takes what
// spreadsheets write besides: semicolons or tabs between cells, LF or CR alone as line ends, a
// byte order mark, no line end at the end. Every cell stays the text it was: nothing is trimmed,
// nothing is read as a number.

const NEEDS_QUOTES = /[",\r\n]/;

// A cell that a spreadsheet would take for a formula (or for one, once a guard is taken off) begins
// with one of these, after any apostrophes.
const FORMULA_LIKE = /^'*[=+\-@\t\r]/;
const GUARDED = /^'+[=+\-@\t\r]/;
const FORMULA_START = /^[=+\-@\t\r]/;

// The cell as written for a spreadsheet: a leading apostrophe keeps it text.
export function guardCell(text) { return FORMULA_LIKE.test(text) ? `'${text}` : text; }

// Whether the cells were written with guardCell: none begins like a formula, and some begin with
// the guard. The guard is then taken off with unguardCell.
export function looksGuarded(cells) {
  let guarded = false;
  for (const cell of cells) {
    if (FORMULA_START.test(cell)) return false;
    if (GUARDED.test(cell)) guarded = true;
  }
  return guarded;
}

export function unguardCell(text) { return GUARDED.test(text) ? text.slice(1) : text; }

export function csvCell(text) {
  return NEEDS_QUOTES.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

// rows: arrays of texts.
export function writeCsv(rows) {
  let out = '';
  for (const cells of rows) out += `${cells.map(csvCell).join(',')}\r\n`;
  return out;
}

// The separator of a file as spreadsheets write it: of comma, semicolon and tab, the one found
// most often outside quotes in the first line; a comma when none is.
export function detectSeparator(text) {
  const counts = {',': 0, ';': 0, '\t': 0};
  let quoted = false;
  for (let i = text.charCodeAt(0) === 0xfeff ? 1 : 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c === '\r' || c === '\n') break;
      if (c in counts) counts[c] += 1;
    }
  }
  let best = ',';
  for (const c of [';', '\t'])
    if (counts[c] > counts[best]) best = c;
  return best;
}

// Reads every line of text, its cells separated by separator (one character). Returns an array with
// one entry per row, in order:
//   { line, cells }   line: the number of the line the row begins on (from 1)
//   { line, error }   the row cannot be read; error says why
// Lines that hold nothing at all are left out.
export function readCsv(text, separator = ',') {
  const sep = separator.charCodeAt(0);
  const rows = [];
  let at = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  let line = 1;
  const end = text.length;
  while (at < end) {
    const begins = line;
    const cells = [];
    let error = null;
    let quoted = false;
    // One row: cells up to a line end outside quotes.
    for (;;) {
      let cell = '';
      if (text[at] === '"') {
        quoted = true;
        at += 1;
        for (;;) {
          const quote = text.indexOf('"', at);
          if (quote === -1) {
            error = 'a quoted cell is not closed before the end of the file';
            at = end;
            break;
          }
          const part = text.slice(at, quote);
          cell += part;
          line += countLineEnds(part);
          if (text[quote + 1] === '"') {
            cell += '"';
            at = quote + 2;
          } else {
            at = quote + 1;
            break;
          }
        }
        if (!error && at < end && text[at] !== separator && text[at] !== '\r' &&
            text[at] !== '\n') {
          error = 'text follows the closing quote of a cell';
        }
      } else {
        let stop = at;
        while (stop < end) {
          const c = text.charCodeAt(stop);
          if (c === sep || c === 13 || c === 10) break;  // separator CR LF
          stop += 1;
        }
        cell = text.slice(at, stop);
        at = stop;
      }
      if (error) break;
      cells.push(cell);
      if (text[at] === separator) {
        at += 1;
        continue;
      }
      break;
    }
    if (error) at = skipLine(text, at);
    at = stepOverLineEnd(text, at);
    if (error)
      rows.push({line: begins, error});
    else if (quoted || cells.length > 1 || cells[0] !== '')
      rows.push({line: begins, cells});
    line += 1;
  }
  return rows;
}

function countLineEnds(text) {
  let n = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c === 10 || (c === 13 && text.charCodeAt(i + 1) !== 10)) n += 1;
  }
  return n;
}

function skipLine(text, at) {
  while (at < text.length && text[at] !== '\r' && text[at] !== '\n') at += 1;
  return at;
}

function stepOverLineEnd(text, at) {
  if (text[at] === '\r') return text[at + 1] === '\n' ? at + 2 : at + 1;
  if (text[at] === '\n') return at + 1;
  return at;
}
