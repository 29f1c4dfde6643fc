// The page's CSV writer and reader, and the sending of many requests a few at a time, in node.
import assert from 'node:assert/strict';

import {csvCell, detectSeparator, guardCell, looksGuarded, readCsv, unguardCell, writeCsv,} from '../../web/js/csv.js';
import {sendAll} from '../../web/js/pool.js';

import {test} from './support/limits.mjs';

test('each awkward cell is written as RFC 4180 says and read back unchanged', () => {
  const cases = [
    // cell, as written
    ['plain', 'plain'],
    ['', ''],
    ['007', '007'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['"', '""""'],
    ['two\r\nlines', '"two\r\nlines"'],
    ['lf\nonly', '"lf\nonly"'],
    ['cr\ronly', '"cr\ronly"'],
    ['  spaces kept  ', '  spaces kept  '],
    ['tab\there', 'tab\there'],
    ['<b>markup</b> & <script>x()</script>', '<b>markup</b> & <script>x()</script>'],
    ['Zoë 日本 🔑 \u0000', 'Zoë 日本 🔑 \u0000'],
    ['=1+2', '=1+2'],
    ['it\'s', 'it\'s'],
  ];
  for (const [cell, written] of cases) {
    assert.equal(csvCell(cell), written, JSON.stringify(cell));
    const text = writeCsv([['before', cell, 'after'], [cell]]);
    assert.equal(text, `before,${written},after\r\n${written}\r\n`, JSON.stringify(cell));
    const expected = [{line: 1, cells: ['before', cell, 'after']}];
    // A row of one empty cell is a blank line, which the reader leaves out.
    if (cell !== '')
      expected.push({line: 2 + (written.match(/\r\n|\r|\n/g) ?? []).length, cells: [cell]});
    assert.deepEqual(readCsv(text), expected, JSON.stringify(cell));
  }
});

test('the reader takes what spreadsheets write and says which lines it cannot read', () => {
  const cases = [
    // text, rows read
    ['a,b\nc,d', [{line: 1, cells: ['a', 'b']}, {line: 2, cells: ['c', 'd']}]],
    ['a,b\rc,d\r', [{line: 1, cells: ['a', 'b']}, {line: 2, cells: ['c', 'd']}]],
    ['\ufeffa,b\r\n', [{line: 1, cells: ['a', 'b']}]],
    ['a\r\n\r\n\nb\r\n', [{line: 1, cells: ['a']}, {line: 4, cells: ['b']}]],
    [
      'a,\r\n,\r\n""\r\n',
      [{line: 1, cells: ['a', '']}, {line: 2, cells: ['', '']}, {line: 3, cells: ['']}]
    ],
    ['"x\r\ny",z\nnext', [{line: 1, cells: ['x\r\ny', 'z']}, {line: 3, cells: ['next']}]],
    ['5" screen,b', [{line: 1, cells: ['5" screen', 'b']}]],
    [
      '"ab"c,d\nok',
      [{line: 1, error: 'text follows the closing quote of a cell'}, {line: 2, cells: ['ok']}]
    ],
    [
      'ok\n"never\nclosed,x',
      [
        {line: 1, cells: ['ok']},
        {line: 2, error: 'a quoted cell is not closed before the end of the file'}
      ]
    ],
    ['', []],
  ];
  for (const [text, rows] of cases) assert.deepEqual(readCsv(text), rows, JSON.stringify(text));
});

test('the separator is the one a spreadsheet wrote in the header line', () => {
  const cases = [
    // text, separator found, rows read
    ['a,b\nc,d', ',', [['a', 'b'], ['c', 'd']]],
    ['a;b;c\r\n1,5;2;"x;y"', ';', [['a', 'b', 'c'], ['1,5', '2', 'x;y']]],
    ['\ufeffa\tb\n"t\tab"\tz', '\t', [['a', 'b'], ['t\tab', 'z']]],
    ['"a;b;c",d', ',', [['a;b;c', 'd']]],  // inside quotes it does not count
    ['a;b,c;d', ';', [['a', 'b,c', 'd']]],
    ['single', ',', [['single']]],
    ['', ',', []],
  ];
  for (const [text, separator, rows] of cases) {
    assert.equal(detectSeparator(text), separator, JSON.stringify(text));
    assert.deepEqual(readCsv(text, separator).map((r) => r.cells), rows, JSON.stringify(text));
  }
});

test('cells a spreadsheet would run are guarded, and the guard comes off again', () => {
  const cases = [
    // cell, as guarded
    ['=HYPERLINK("http://x")', '\'=HYPERLINK("http://x")'],
    ['+1', '\'+1'],
    ['-1', '\'-1'],
    ['@SUM(A1)', '\'@SUM(A1)'],
    ['\tx', '\'\tx'],
    ['\rx', '\'\rx'],
    ['\'=x', '\'\'=x'],
    ['\'\'+x', '\'\'\'+x'],
    ['plain', 'plain'],
    ['\'quoted', '\'quoted'],
    ['', ''],
    ['a=b', 'a=b'],
    ['x-1', 'x-1'],
  ];
  for (const [cell, guarded] of cases) {
    assert.equal(guardCell(cell), guarded, JSON.stringify(cell));
    assert.equal(unguardCell(guardCell(cell)), cell, JSON.stringify(cell));
  }
  const written = cases.map(([cell]) => guardCell(cell));
  assert.equal(looksGuarded(written), true, 'a guarded export');
  assert.equal(looksGuarded(cases.map(([cell]) => cell)), false, 'exact values');
  assert.equal(looksGuarded(['plain', '\'quoted']), false, 'nothing to take off');
});

test('many requests go a few at a time, in order, and stop when asked', async () => {
  const items = Array.from({length: 23}, (_, i) => i);
  for (const [limit, stopAfter, started] of [
           [4, Infinity, 23], [4, 6, 6], [1, 3, 3], [30, Infinity, 23]]) {
    let underWay = 0;
    let most = 0;
    const order = [];
    const done = [];
    const count = await sendAll(items, async (item) => {
      order.push(item);
      underWay += 1;
      most = Math.max(most, underWay);
      await new Promise((resolve) => setTimeout(resolve, item % 3));
      underWay -= 1;
      return item * 2;
    }, {
      limit,
      stopped: () => order.length >= stopAfter,
      onDone: (item, outcome) => done.push([item, outcome])
    });
    const label = `limit ${limit}, stop after ${stopAfter}`;
    assert.equal(count, started, label);
    assert.deepEqual(order, items.slice(0, started), label);
    assert.equal(most, Math.min(limit, started), label);
    assert.equal(done.length, started, `${label}: those under way are awaited`);
    for (const [item, outcome] of done) assert.equal(outcome, item * 2, label);
  }
});
