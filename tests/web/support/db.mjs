// The service's database file, read and written behind its back with the sqlite3 program, so that
// what the page shows can be held against what is stored.
import {execFileSync} from 'node:child_process';

import {DB} from './env.mjs';

export const FIELDS = [
  'basic_tool_type',
  'basic_tool_id',
  'platform_name',
  'danger_level',
  'user_name',
  'user_password',
  'remark',
];

function sqlite(sql, ...options) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', ...options, DB, sql], {
    encoding: 'utf8',
    timeout: 15000,
    maxBuffer: 256 * 1024 * 1024,
  });
}

export function quote(text) { return `'${String(text).replaceAll('\'', '\'\'')}'`; }

// Every row of info, in table order, as objects of seven strings.
export function storedRecords() {
  const out = sqlite(`select ${FIELDS.join(', ')} from info order by rowid`, '-json');
  return out.trim() === '' ? [] : JSON.parse(out);
}

export function exec(sql) { sqlite(sql); }

// Empties the table and stores the given records, in order.
export function seed(records) {
  const rows = records.map((r) => `(${FIELDS.map((f) => quote(r[f] ?? '')).join(', ')})`);
  exec(`delete from info;${rows.length ? ` insert into info values ${rows.join(', ')};` : ''}`);
}

// Empties the table and stores count made-up records, the i-th holding user name user-i, tool id
// i in six digits, one of 50 platforms and of three danger levels: a large register in a moment.
export function seedMany(count) {
  exec(`delete from info; with recursive n(i) as (select 0 union all select i + 1 from n
        where i < ${count - 1})
        insert into info select 'tool-' || (i % 5), printf('%06d', i), 'platform-' || (i % 50),
        case i % 3 when 0 then 'low' when 1 then 'medium' else 'high' end, 'user-' || i,
        'pw-' || i, 'remark number ' || i from n`);
}
