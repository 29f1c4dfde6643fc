// Where the service, the pages and the database of a test run are. scripts/test-web starts them
// and passes their places in these variables.
import {accessSync, constants, mkdirSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';

export const API = process.env.QV_API ?? 'http://127.0.0.1:8081/api/user';
// Served from an origin on the service's allow-list...
export const PAGE = process.env.QV_PAGE ?? 'http://127.0.0.1:5500/';
// ...and the very same files from one that is not on it.
export const OTHER_PAGE = process.env.QV_OTHER_PAGE ?? 'http://127.0.0.1:5501/';
export const DB = process.env.QV_DB;
export const SHOTS = process.env.QV_SHOTS ?? path.join(tmpdir(), 'quorvane-web-shots');

if (!DB) throw new Error('QV_DB must name the database file of the running service');
mkdirSync(SHOTS, {recursive: true});

export function originOf(url) { return new URL(url).origin; }

// The address the page uses when it is not told another one.
const PAGE_DEFAULT_API = 'http://127.0.0.1:8081/api/user';

// The page's address, talking to the service at api.
export function pageUrl(base = PAGE, api = API) {
  const url = new URL(base);
  if (api !== PAGE_DEFAULT_API) url.searchParams.set('api', api);
  return url.href;
}

// Debian's chromium, as found on PATH (CHROMIUM may name another).
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  throw new Error('chromium is not on PATH (apt-get install chromium)');
}

export const LAUNCH = {
  executablePath: chromiumPath(),
  headless: true,
  timeout: 30000,
  args: [
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
};
