// Taking the register out as CSV and JSON, and bringing records in from CSV, through the page
// against the running service; every file is checked byte for byte, every import in the database.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {after, before, beforeEach, describe, test} from 'node:test';

import {exec, FIELDS, seed, storedRecords} from './support/db.mjs';
import {API, SHOTS} from './support/env.mjs';
import {browserSessions, round, shownRecords, text} from './support/page.mjs';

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

async function chooseFile(page, name, content) {
  await page.locator('#import-file').setInputFiles({
    name,
    mimeType: 'text/csv',
    buffer: Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8'),
  });
  await page.locator('#import-counts').waitFor();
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
            const expected =
                crlf(lines.map((l) => passwords ? AWKWARD_CSV[l] : withoutPasswords(l)));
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
});
