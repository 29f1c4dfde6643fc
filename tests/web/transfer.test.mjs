// Taking the register out as CSV and JSON, and bringing records in from CSV, through the page
// against the running service; every file is checked byte for byte, every import in the database.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';

import {readCsv} from '../../web/js/csv.js';

import {exec, FIELDS, seed, storedRecords} from './support/db.mjs';
import {API, SHOTS} from './support/env.mjs';
import {after, before, beforeEach, describe, test} from './support/limits.mjs';
import {browserSessions, chooseFile, round, shownRecords, text} from './support/page.mjs';

// Values that a careless writer or reader would change.
const AWKWARD = [
  {
    basic_tool_type: 'ssh-key',
    basic_tool_id: '007',
    platform_name: 'git,hub',
    danger_level: 'high',
    user_name: 'alice',
    user_password: 'pa"ss,word',
    remark: 'line one\r\nline two',
  },
  {
    basic_tool_type: 'token',
    basic_tool_id: '00042',
    platform_name: 'Zoë & "Co"',
    danger_level: '',
    user_name: '<b>bob</b>',
    user_password: '<script>window.markupRan=true</script>',
    remark: '  padded  ',
  },
  {
    basic_tool_type: 'cert',
    basic_tool_id: '1234567890123456789012345678901234567890',
    platform_name: 'aws',
    danger_level: '=1+2',
    user_name: 'carol',
    user_password: '',
    remark: 'lf only\nand "quotes"\rand cr',
  },
  {
    basic_tool_type: 'ключ',
    basic_tool_id: '𝟘𝟙',
    platform_name: '日本',
    danger_level: 'low',
    user_name: 'δ',
    user_password: '🔑',
    remark: 'tab\there',
  },
];

// The same records as the CSV file that the page must write, line by line.
const AWKWARD_CSV = [
  'basic_tool_type,basic_tool_id,platform_name,danger_level,user_name,user_password,remark',
  'ssh-key,007,"git,hub",high,alice,"pa""ss,word","line one\r\nline two"',
  'token,00042,"Zoë & ""Co""",,<b>bob</b>,<script>window.markupRan=true</script>,  padded  ',
  'cert,1234567890123456789012345678901234567890,aws,=1+2,carol,,"lf only\nand ""quotes""\rand cr"',
  'ключ,𝟘𝟙,日本,low,δ,🔑,tab\there',
];
const withoutPasswords = (line) => {
  const cells = {
    0: 'basic_tool_type,basic_tool_id,platform_name,danger_level,user_name,remark',
    1: 'ssh-key,007,"git,hub",high,alice,"line one\r\nline two"',
    2: 'token,00042,"Zoë & ""Co""",,<b>bob</b>,  padded  ',
    3: 'cert,1234567890123456789012345678901234567890,aws,=1+2,carol,"lf only\nand ""quotes""\rand cr"',
    4: 'ключ,𝟘𝟙,日本,low,δ,tab\there',
  };
  return cells[line];
};
const crlf = (lines) => lines.map((l) => `${l}\r\n`).join('');
// As the page writes them for a spreadsheet: a byte order mark first, a formula kept text.
const BOM = '\ufeff';
const guarded = (line) => line.replace(',=1+2,', ',\'=1+2,');

function today() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

const byKey = (a, b) =>
    JSON.stringify(FIELDS.map((f) => a[f])) < JSON.stringify(FIELDS.map((f) => b[f])) ? -1 : 1;
const sorted = (records) => [...records].sort(byKey);

// Presses an export button; resolves to the file's name and bytes.
async function exported(page, button) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  return {name: download.suggestedFilename(), bytes: readFileSync(await download.path())};
}

// Starts the import and waits for its summary.
async function importAll(page, timeout = 30000) {
  await page.locator('#import-start').click();
  await page.locator('#import-summary').waitFor({timeout});
  return page.locator('#import-summary').innerText();
}

// Holds every create on its way to the service until the test lets it go.
async function holdCreates(page) {
  const held = [];
  let most = 0;
  await page.route(API, async (route) => {
    if (route.request().method() !== 'POST') return route.fallback();
    held.push(route);
    most = Math.max(most, held.length);
  });
  return {
    held: () => held.length,
    most: () => most,
    release: (n = held.length) => Promise.all(held.splice(0, n).map((r) => r.continue())),
  };
}

describe('export and import of the register', () => {
  const pages = browserSessions({viewport: {width: 1280, height: 900}, acceptDownloads: true});
  const open = pages.open;
  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    exec('drop trigger if exists refuse_some');
    seed(AWKWARD);
    await pages.closePages();
  });

  test(
      'exports every record or the shown ones, as CSV or JSON, passwords only when asked',
      async () => {
        const {page, problems} = await open();
        assert.deepEqual(storedRecords(), AWKWARD);
        const all = [0, 1, 2, 3, 4];
        const cases = [
          // scope, passwords, kind, file name, the records in it
          ['all', false, 'csv', `quorvane-records-${today()}.csv`, all],
          ['all', true, 'csv', `quorvane-records-${today()}.csv`, all],
          ['shown', true, 'csv', `quorvane-records-shown-${today()}.csv`, [0, 1, 3, 4]],
          ['shown', false, 'csv', `quorvane-records-shown-${today()}.csv`, [0, 1, 3, 4]],
          ['all', false, 'json', `quorvane-records-${today()}.json`, all],
          ['shown', true, 'json', `quorvane-records-shown-${today()}.json`, [0, 1, 3, 4]],
        ];
        // The filter "l" shows alice, carol and δ (by "low"), in table order.
        for (const [scope, passwords, kind, name, lines] of cases) {
          await page.locator(`input[name="export-scope"][value="${scope}"]`).check();
          await page.locator('#export-passwords').setChecked(passwords);
          if (scope === 'shown') await page.locator('#filter').fill('l');
          const file = await exported(page, kind === 'csv' ? '#export-csv' : '#export-json');
          await page.locator('#filter').fill('');
          const label = `${scope} ${kind} ${passwords ? 'with' : 'without'} passwords`;
          assert.equal(file.name, name, label);
          const records = lines.filter((l) => l > 0).map((l) => AWKWARD[l - 1]);
          if (kind === 'csv') {
            const expected = BOM +
                crlf(lines.map((l) => guarded(passwords ? AWKWARD_CSV[l] : withoutPasswords(l))));
            assert.ok(file.bytes.equals(Buffer.from(expected, 'utf8')), `${label}:\n${file.bytes}`);
          } else {
            const list = JSON.parse(file.bytes.toString('utf8'));
            const names = FIELDS.filter((f) => passwords || f !== 'user_password').sort();
            assert.deepEqual(list.map((r) => Object.keys(r)), records.map(() => names), label);
            assert.deepEqual(
                list, records.map((r) => Object.fromEntries(names.map((n) => [n, r[n]]))), label);
          }
          assert.equal(
              await text(page, '#export-outcome'),
              `Exported ${records.length} records to ${name}, ${
                  passwords ? 'with' : 'without'} the passwords.`);
        }
        assert.deepEqual(problems, []);
      });

  test(
      'an export with passwords, imported into an empty register, gives back every record',
      async () => {
        const {page, problems} = await open();
        await page.locator('#export-passwords').check();
        const file = await exported(page, '#export-csv');
        seed([]);
        await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
        await chooseFile(page, file.name, file.bytes);
        assert.equal(
            await text(page, '#import-counts'),
            `${file.name}: 4 rows, 4 to import. 1 cell loses the leading ' that kept a ` +
                'spreadsheet from taking it for a formula.');
        const summary = await importAll(page);
        assert.equal(summary, `Import of ${file.name} finished: 4 added, 0 failed.`);
        assert.deepEqual(sorted(storedRecords()), sorted(AWKWARD));
        const again = await exported(page, '#export-csv');
        // The rows went in four at a time: the file again, in the order they were stored.
        const order =
            storedRecords().map((r) => AWKWARD.findIndex((a) => a.user_name === r.user_name));
        const expected =
            BOM + crlf([AWKWARD_CSV[0], ...order.map((i) => AWKWARD_CSV[i + 1])].map(guarded));
        assert.ok(again.bytes.equals(Buffer.from(expected, 'utf8')), `${again.bytes}`);
        assert.ok(file.bytes.equals(Buffer.from(BOM + crlf(AWKWARD_CSV.map(guarded)), 'utf8')));

        // Exact values, as they are stored, and back.
        await page.locator('#export-exact').check();
        const exact = await exported(page, '#export-csv');
        const exactLines = [AWKWARD_CSV[0], ...order.map((i) => AWKWARD_CSV[i + 1])];
        assert.ok(
            exact.bytes.equals(Buffer.from(BOM + crlf(exactLines), 'utf8')), `${exact.bytes}`);
        seed([]);
        await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
        await chooseFile(page, exact.name, exact.bytes);
        assert.equal(await text(page, '#import-counts'), `${exact.name}: 4 rows, 4 to import.`);
        await importAll(page);
        assert.deepEqual(sorted(storedRecords()), sorted(AWKWARD));
        assert.equal(await page.evaluate(() => window.markupRan), undefined);
        assert.deepEqual(problems, []);
      });

  test(
      'imports a file with awkward values, a bad line and an empty key: preview, database, summary',
      async () => {
        const known = AWKWARD[0];
        seed([known]);
        // The fields in another order and case, one column that is no field.
        const csv = [
          'User_Name,basic_tool_type,Platform_Name,notes,BASIC_TOOL_ID,danger_level,user_password,remark',
          'dave,vpn,"a,b",n,007,low,"p""w","two\r\nlines"',
          '"<img src=x onerror=window.markupRan=true>",token,gitlab,,0042,high,,<i>text</i>',
          'eve,cert,aws,x,c-1,medium,pw',
          ',cert,aws,,c-2,,pw,no user',
          `alice,ssh-key,"git,hub",,007,,again,same key as stored`,
          'frank,api,日本,,𝟘𝟙,critical,🔑,refuse me',
          '"<img src=x onerror=window.markupRan=true>",token,gitlab,,0042,low,,same key as line 4',
          '"hank"x,a,b,c,d,e,f,g',
        ].join('\r\n');
        // The service refuses to store one of the rows.
        exec(`create trigger refuse_some before insert on info when new.remark = 'refuse me'
               begin select raise(abort, 'refused'); end`);
        const {page, problems} = await open();
        await chooseFile(page, 'awkward.csv', csv);
        assert.equal(
            await text(page, '#import-counts'),
            'awkward.csv: 8 rows, 3 to import, 2 with a key already in the register or on an ' +
                'earlier line (left out), 3 that cannot be sent. Columns left out: "notes".');
        const firstRows = await page.$$eval(
            '#import-first-rows tbody tr',
            (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
        const M = '\u2022'.repeat(8);
        assert.deepEqual(firstRows, [
          ['2', 'vpn', '007', 'a,b', 'low', 'dave', M, 'two\r\nlines'],
          [
            '4', 'token', '0042', 'gitlab', 'high', '<img src=x onerror=window.markupRan=true>', '',
            '<i>text</i>'
          ],
          ['6', 'cert', 'c-2', 'aws', '', '', M, 'no user'],
          ['7', 'ssh-key', '007', 'git,hub', '', 'alice', M, 'same key as stored'],
          ['8', 'api', '𝟘𝟙', '日本', 'critical', 'frank', M, 'refuse me'],
        ]);
        assert.deepEqual(await page.locator('#import-problems li').allInnerTexts(), [
          'Line 5: This line has 7 cells where the header has 8.',
          'Line 6: User name is empty: the record could never be changed or deleted.',
          'Line 10: This line cannot be read: text follows the closing quote of a cell.',
          'Line 7 (alice on git,hub): Its key is already in the register.',
          'Line 9 (<img src=x onerror=window.markupRan=true> on gitlab): Its key is the same as ' +
              'on line 4.',
        ]);
        await page.locator('.transfer').screenshot({path: path.join(SHOTS, 'import-preview.png')});
        assert.equal(await text(page, '#import-start'), 'Import 3 records');

        const summary = await importAll(page);
        assert.deepEqual(summary.split(/\n+/), [
          'Import of awkward.csv finished: 2 added, 1 failed, 2 left out, their key already ' +
              'there, 3 that could not be sent.',
          'Rows that failed:',
          'Line 8 (frank on 日本): Not added: the service says "insert failed": the record was ' +
              'not stored.',
        ]);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'import-summary');
        await page.locator('#import').screenshot({path: path.join(SHOTS, 'import-summary.png')});
        const dave = {
          basic_tool_type: 'vpn',
          basic_tool_id: '007',
          platform_name: 'a,b',
          danger_level: 'low',
          user_name: 'dave',
          user_password: 'p"w',
          remark: 'two\r\nlines',
        };
        const img = {
          basic_tool_type: 'token',
          basic_tool_id: '0042',
          platform_name: 'gitlab',
          danger_level: 'high',
          user_name: '<img src=x onerror=window.markupRan=true>',
          user_password: '',
          remark: '<i>text</i>',
        };
        assert.deepEqual(sorted(storedRecords()), sorted([known, dave, img]));
        assert.equal((await shownRecords(page)).length, 3, 'the list is read again');

        // The same file once more, the rows whose key is there imported anyway.
        seed([known]);
        await chooseFile(page, 'awkward.csv', csv);
        await page.getByLabel('Import the records whose key is already in the register as well')
            .check();
        assert.match(await text(page, '#import-counts'), /^awkward.csv: 8 rows, 5 to import, 2 /);
        assert.match(
            await importAll(page), /^Import of awkward.csv finished: 4 added, 1 failed, 3 /);
        const stored = storedRecords();
        assert.equal(stored.filter((r) => r.user_name === 'alice').length, 2);
        assert.equal(stored.filter((r) => r.user_name === img.user_name).length, 2);
        assert.deepEqual(
            await page.evaluate(
                () => ({
                  ran: window.markupRan === true,
                  elements:
                      document.querySelectorAll('#import :is(img, i), #records :is(img, i)').length,
                })),
            {ran: false, elements: 0});
        assert.deepEqual(problems, []);
      });

  test('cancel stops the import after the requests under way, at most four at a time', async () => {
    seed([]);
    const {page, problems} = await open();
    const rows = Array.from({length: 20}, (_, i) => `t,id-${i},p,low,user-${i},,`);
    await chooseFile(page, 'twenty.csv', crlf([AWKWARD_CSV[0], ...rows]));
    const gate = await holdCreates(page);
    await page.locator('#import-start').click();
    const bar = page.getByRole('progressbar', {name: 'Import progress'});
    const heldReach = async (n) => {
      for (let i = 0; i < 400 && gate.held() < n; i += 1) await page.waitForTimeout(25);
      assert.equal(gate.held(), n);
    };
    await heldReach(4);
    await page.waitForTimeout(200);  // room for a fifth, which must not come
    assert.equal(gate.held(), 4);
    assert.equal(await bar.getAttribute('aria-valuemax'), '20');
    assert.equal(await bar.getAttribute('aria-valuenow'), '0');
    await gate.release(2);
    await page.locator('#import-progress-text', {hasText: /^2 of 20 sent/}).waitFor();
    await heldReach(4);
    assert.equal(await bar.getAttribute('aria-valuenow'), '2');
    assert.equal(await bar.getAttribute('aria-valuetext'), '2 of 20 sent: 2 added, 0 failed.');
    await page.locator('#import').screenshot({path: path.join(SHOTS, 'import-progress.png')});
    await page.getByRole('button', {name: 'Cancel the import'}).click();
    assert.equal(
        await text(page, '#import-progress-text'),
        '2 of 20 sent: 2 added, 0 failed. Stopping after the 4 requests under way.');
    await gate.release();
    await page.locator('#import-summary').waitFor();
    assert.equal(
        await text(page, '#import-summary'),
        'Import of twenty.csv cancelled after 6 of 20 records: 6 added, 0 failed, 14 not sent.');
    assert.equal(gate.most(), 4);
    assert.deepEqual(
        storedRecords().map((r) => r.user_name).sort(),
        ['user-0', 'user-1', 'user-2', 'user-3', 'user-4', 'user-5']);
    assert.equal(await bar.getAttribute('aria-valuenow'), '6');
    assert.deepEqual(problems, []);
  });

  test(
      'reads what spreadsheets write: semicolons, tabs, the form\'s labels, Windows-1252',
      async () => {
        seed([]);
        const {page, problems} = await open();
        const cases = [
          // file name, bytes, the counts shown, the records stored
          [
            'semicolons.csv',
            Buffer.from(
                '\ufeffTOOL TYPE;Tool  id; platform ;Danger_Level;User Name;Password;' +
                'remark\r\nvpn;v-1;"a;b";low;dave;pw;1,5 kg\r\n'),
            'semicolons.csv: 1 row, 1 to import. Cells separated by semicolons.',
            [{
              basic_tool_type: 'vpn',
              basic_tool_id: 'v-1',
              platform_name: 'a;b',
              danger_level: 'low',
              user_name: 'dave',
              user_password: 'pw',
              remark: '1,5 kg',
            }],
          ],
          [
            'tabs.txt',
            Buffer.from(
                'user_name\tbasic_tool_type\tbasic_tool_id\tplatform_name\n' +
                'erin\tkey\tk\t"x\ty"\n'),
            'tabs.txt: 1 row, 1 to import. Cells separated by tabs. No column for danger ' +
                'level, password, remark: left empty.',
            [{
              basic_tool_type: 'key',
              basic_tool_id: 'k',
              platform_name: 'x\ty',
              danger_level: '',
              user_name: 'erin',
              user_password: '',
              remark: '',
            }],
          ],
          [
            'latin.csv',
            Buffer.concat([
              Buffer.from('Tool type,Tool id,Platform,User name,Remark\r\nvpn,v-2,Zo'),
              Buffer.from([0xeb]),
              Buffer.from(' & Co,fran'),
              Buffer.from([0xe7]),
              Buffer.from('ois,'),
              Buffer.from([0x80]),
              Buffer.from(' 5\r\n'),
            ]),
            'latin.csv is not UTF-8 text: it is read as Windows-1252 (Western European). Check ' +
                'the letters in the rows below before importing; if they are wrong, save the ' +
                'file as UTF-8 and choose it again. latin.csv: 1 row, 1 to import. No column ' +
                'for danger level, password: left empty.',
            [{
              basic_tool_type: 'vpn',
              basic_tool_id: 'v-2',
              platform_name: 'Zoë & Co',
              danger_level: '',
              user_name: 'françois',
              user_password: '',
              remark: '€ 5',
            }],
          ],
        ];
        for (const [name, bytes, counts, records] of cases) {
          seed([]);
          await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
          await chooseFile(page, name, bytes);
          assert.equal(await text(page, '#import-counts'), counts, name);
          const preview = await page.$$eval(
              '#import-first-rows tbody tr', (rows) => rows.map((r) => r.cells[3].textContent));
          assert.deepEqual(preview, records.map((r) => r.platform_name), `${name}: preview`);
          await importAll(page);
          assert.deepEqual(storedRecords(), records, name);
        }

        // A key column missing: one message for the file, not one per row.
        await chooseFile(
            page, 'no-user.csv', 'Tool type;Tool id;Platform;Remark\na;1;p;r\nb;2;p;r\nc;3;p;r\n');
        assert.equal(
            await text(page, '#import-counts'),
            'no-user.csv cannot be imported: The header line has no column for user name: ' +
                'without it no record could ever be changed or deleted, so none is imported.');
        assert.equal(await page.locator('#import-problems li').count(), 0);
        assert.equal(await page.locator('#import-start').isVisible(), false);

        // Nothing to import: the button says so, and looks it.
        const start = page.locator('#import-start');
        const look = () => start.evaluate((b) => {
          const style = getComputedStyle(b);
          return {
            disabled: b.disabled,
            cursor: style.cursor,
            background: style.backgroundColor,
            color: style.color,
          };
        });
        await chooseFile(
            page, 'one.csv', 'user_name,basic_tool_type,basic_tool_id,platform_name\nz,t,i,p\n');
        const enabled = await look();
        const stored = storedRecords();
        seed([
          ...stored, {
            basic_tool_type: 't',
            basic_tool_id: 'i',
            platform_name: 'p',
            user_name: 'z',
          }
        ]);
        await chooseFile(
            page, 'one-again.csv',
            'user_name,basic_tool_type,basic_tool_id,platform_name\nz,t,i,p\n');
        const disabled = await look();
        assert.equal(enabled.disabled, false);
        assert.equal(disabled.disabled, true);
        assert.equal(disabled.cursor, 'not-allowed');
        assert.notEqual(disabled.background, enabled.background);
        assert.notEqual(disabled.color, enabled.color);
        assert.deepEqual(problems, []);
      });

  test(
      'exports keep a spreadsheet from running cells, and the import gives them back exact',
      async () => {
        const risky = [
          '=HYPERLINK("http://x")',
          '+1',
          '-1',
          '@SUM(A1)',
          '\tleading tab',
          '\rleading cr',
          '\'=already quoted',
          'plain',
        ].map((remark, i) => ({...AWKWARD[0], user_name: `u${i}`, remark}));
        seed(risky);
        const {page, problems} = await open();
        await page.locator('#export-passwords').check();
        const file = await exported(page, '#export-csv');
        const lines = file.bytes.toString('utf8').split('\r\n');
        assert.equal(lines[0].charCodeAt(0), 0xfeff, 'a byte order mark first');
        const remarks = readCsv(file.bytes.toString('utf8')).slice(1).map((r) => r.cells.at(-1));
        assert.deepEqual(remarks, [
          '\'=HYPERLINK("http://x")',
          '\'+1',
          '\'-1',
          '\'@SUM(A1)',
          '\'\tleading tab',
          '\'\rleading cr',
          '\'\'=already quoted',
          'plain',
        ]);
        seed([]);
        await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
        await chooseFile(page, file.name, file.bytes);
        assert.match(await text(page, '#import-counts'), /7 cells lose the leading '/);
        await importAll(page);
        assert.deepEqual(
            storedRecords().map((r) => r.remark).sort(), risky.map((r) => r.remark).sort());
        assert.deepEqual(problems, []);
      });

  test('imports 10 000 rows while the page keeps answering', {timeout: 300000}, async () => {
    seed([]);
    const {page, problems} = await open();
    const rows = Array.from(
        {length: 10000},
        (_, i) => `tool,${String(i).padStart(5, '0')},platform-${i % 7},${
                ['low', 'medium', 'high'][i % 3]},user-${i},pw-${i},"remark, number ${i}"`);
    await chooseFile(page, 'big.csv', crlf([AWKWARD_CSV[0], ...rows]));
    assert.equal(await text(page, '#import-counts'), 'big.csv: 10000 rows, 10000 to import.');
    assert.equal(await page.locator('#import-first-rows tbody tr').count(), 5);
    await page.locator('#import-start').click();

    // While the rows go out, the page answers: the form's password box shows and hides.
    const box = page.getByLabel('show password', {exact: true});
    let answered = 0;
    for (let i = 0; i < 3000 && (await page.locator('#import-summary').isHidden()); i += 1) {
      await box.click();
      assert.equal(
          await page.locator('#field-user_password').getAttribute('type'),
          answered % 2 === 0 ? 'text' : 'password');
      answered += 1;
      await page.waitForTimeout(50);
    }
    assert.ok(answered > 1, 'clicked while the import ran');
    await page.locator('#import-summary').waitFor({timeout: 120000});
    assert.equal(
        await text(page, '#import-summary'), 'Import of big.csv finished: 10000 added, 0 failed.');
    // Only the rows in view are drawn.
    assert.equal(await text(page, '#count'), '(10000)');
    const drawn = await page.locator('#records tbody tr[aria-rowindex]').count();
    assert.ok(drawn > 5 && drawn < 100, `${drawn} rows drawn`);
    const stored = storedRecords();
    assert.equal(stored.length, 10000);
    assert.deepEqual(stored.find((r) => r.user_name === 'user-42'), {
      basic_tool_type: 'tool',
      basic_tool_id: '00042',
      platform_name: 'platform-0',
      danger_level: 'low',
      user_name: 'user-42',
      user_password: 'pw-42',
      remark: 'remark, number 42',
    });
    assert.deepEqual(problems, []);
  });
});
