// Comma-separated values as RFC 4180 writes them: cells quoted where needed (a comma, a quote or a
// line break in them), quotes doubled inside, CRLF after every line. The reader takes what
// spreadsheets write besides: LF or CR alone as line ends, a byte order mark, no line end at the
// end. Every cell stays the text it was: nothing is trimmed, nothing is read as a number.

const NEEDS_QUOTES = /[",\r\n]/;

export function csvCell(text) {
  return NEEDS_QUOTES.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
}

// rows: arrays of texts.
export function writeCsv(rows) {
  let out = '';
  for (const cells of rows) out += `${cells.map(csvCell).join(',')}\r\n`;
  return out;
}

// Reads every line of text. Returns an array with one entry per row, in order:
//   { line, cells }   line: the number of the line the row begins on (from 1)
//   { line, error }   the row cannot be read; error says why
// Lines that hold nothing at all are left out.
export function readCsv(text) {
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
        if (!error && at < end && text[at] !== ',' && text[at] !== '\r' && text[at] !== '\n') {
          error = 'text follows the closing quote of a cell';
        }
      } else {
        let stop = at;
        while (stop < end) {
          const c = text.charCodeAt(stop);
          if (c === 44 || c === 13 || c === 10) break;  // , CR LF
          stop += 1;
        }
        cell = text.slice(at, stop);
        at = stop;
      }
      if (error) break;
      cells.push(cell);
      if (text[at] === ',') {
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
