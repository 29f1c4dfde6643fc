// What the page's benchmarks (web_large.mjs, web_import.mjs) share: the service and a server of
// web/ started for one run in a temporary folder with a fresh database, and Chromium from the
// browser tests' packages (tests/web/node_modules).
import {execFileSync, spawn} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const {chromium} =
    await import(path.join(root, 'tests/web/node_modules/playwright-core/index.mjs'));

export const API = 'http://127.0.0.1:8081/api/user';
export const PAGE = 'http://127.0.0.1:5500/';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Makes the folder `qv-NAME-*` with a database of the schema, which prepare(db) may fill before
// anything opens it, then starts the service in that folder and serves web/ on 127.0.0.1:5500
// (ports 8081 and 5500 must be free). stop() ends both and removes the folder.
export function startServers(binary, name, prepare = () => {}) {
  const work = mkdtempSync(path.join(tmpdir(), `qv-${name}-`));
  const db = path.join(work, 'quorvane.db');
  execFileSync('sqlite3', [db], {input: readFileSync(path.join(root, 'schema.sql'))});
  prepare(db);
  const children = [
    spawn(path.resolve(binary), [], {cwd: work, stdio: 'ignore'}),
    spawn(
        'python3',
        ['-m', 'http.server', '5500', '--bind', '127.0.0.1', '--directory', path.join(root, 'web')],
        {stdio: 'ignore'}),
  ];
  return {
    db,
    stop: () => {
      for (const child of children) child.kill();
      rmSync(work, {recursive: true, force: true});
    },
  };
}

// Waits until both the service and the page's server answer (10 s at the most); HEAD, so that a
// large list is not sent.
export async function waitForServers() {
  for (let i = 0; i < 100; i += 1) {
    try {
      await fetch(API, {method: 'HEAD'});
      await fetch(PAGE);
      return;
    } catch {
      await sleep(100);
    }
  }
  throw new Error('the service or the page server did not start');
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu'],
  });
}
