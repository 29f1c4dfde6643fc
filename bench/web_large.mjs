// The page with a large register (100 000 records by default, stored straight into the database),
// the CPU slowed 4x by the browser's own throttling, at 1280x800:
//   first rows:  from the navigation's start to the first rows painted (target 2 s)
//   filter:      each keystroke typed into the filter, from the key to the filtered rows painted
//                (target 200 ms)
//   sort:        a click on a column heading, from the click to the sorted rows painted, the
//                first sort of a column and the same column turned round (target 500 ms)
//   scroll:      from the first record to the last, a step each frame: the longest frame, as
//                the browser's long animation frames and the gaps between frames tell it
//                (target 50 ms)
// Each figure is also given against a reference measured in the same run: the page reading and
// parsing the list by a bare fetch, under the same throttling.
//
// Usage (inside a network namespace of its own, as scripts/test-web runs):
//   node bench/web_large.mjs SERVICE_BINARY [RECORDS]
// It starts the service in a temporary folder with a fresh database, and serves web/ on
// 127.0.0.1:5500 (ports 8081 and 5500 must be free), and stops both at the end (web_page.mjs).
import {execFileSync} from 'node:child_process';

import {API, launchBrowser, PAGE, startServers, waitForServers} from './web_page.mjs';

const [binary, recordsArg] = process.argv.slice(2);
if (!binary) throw new Error('usage: node bench/web_large.mjs SERVICE_BINARY [RECORDS]');
const RECORDS = Number(recordsArg ?? 100000);
const SLOWDOWN = 4;

// The register, stored straight into the database before the service starts.
const FILL = `with recursive n(i) as (select 0 union all select i + 1 from n
  where i < ${RECORDS - 1})
  insert into info select 'tool-' || (i % 5), printf('%06d', i), 'platform-' || (i % 50),
  case i % 3 when 0 then 'low' when 1 then 'medium' else 'high' end, 'user-' || i, 'pw-' || i,
  'remark number ' || i from n`;
const servers = startServers(binary, 'web-large', (db) => execFileSync('sqlite3', [db, FILL]));

// Runs act() and measures from the event it starts (as the page saw it) to the paint after the
// page's answer; settled(arg) runs in the page and tells when the answer is there.
async function timed(page, type, act, settled, arg) {
  await page.evaluate((type) => {
    window.benchStart = null;
    document.addEventListener(type, (e) => {
      window.benchStart = e.timeStamp;
    }, {capture: true, once: true});
  }, type);
  await act();
  await page.waitForFunction(settled, arg, {polling: 'raf', timeout: 60000});
  return page.evaluate(
      () => new Promise(
          (resolve) => requestAnimationFrame(
              () => setTimeout(() => resolve(performance.now() - window.benchStart), 0))));
}

const countShown = (page) => page.evaluate(() => document.getElementById('count').textContent);

let browser;
try {
  await waitForServers();
  browser = await launchBrowser();
  const context = await browser.newContext({viewport: {width: 1280, height: 800}});
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', {rate: SLOWDOWN});

  // Reference: the list read and parsed by a bare fetch in the page.
  await page.goto(`${PAGE}?bench=reference`);
  await page.waitForFunction(
      () => Number(document.body.dataset.settled) >= 1, undefined, {timeout: 120000});
  const reference = await page.evaluate(async (api) => {
    const started = performance.now();
    const list = await (await fetch(api, {cache: 'no-store'})).json();
    return {ms: performance.now() - started, records: list.data.length};
  }, API);

  // First rows, from the navigation's start.
  await page.goto('about:blank');
  await page.goto(PAGE, {waitUntil: 'commit'});
  await page.waitForFunction(
      () => document.querySelector('#records tbody tr[aria-rowindex]'), undefined,
      {polling: 'raf', timeout: 120000});
  const firstRows = await page.evaluate(
      () => new Promise(
          (resolve) =>
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0))));
  await page.waitForFunction(() => Number(document.body.dataset.settled) >= 1);
  const drawn = await page.locator('#records tbody tr[aria-rowindex]').count();

  // Filter keystrokes.
  await page.locator('#filter').focus();
  const keys = [];
  // The page filters within the keystroke's own task: the next paint shows the rows.
  const painted = () => true;
  for (const key of 'user-4242') {
    keys.push(await timed(page, 'keydown', () => page.keyboard.press(key), painted));
  }
  const filtered = await countShown(page);
  await page.locator('#filter').press('Control+a');
  const cleared = await timed(page, 'keydown', () => page.keyboard.press('Backspace'), painted);

  // Sorts: by user name, then the same column turned round.
  const heading = page.locator('#records th', {hasText: 'User name'}).getByRole('button');
  const firstUser = () =>
      page.evaluate(() => document.querySelector('#records td[data-field="user_name"]').innerText);
  const sorts = [];
  for (const direction of ['ascending', 'descending']) {
    sorts.push(await timed(
        page, 'click', () => heading.click(),
        (d) => document.querySelector(`#records th[aria-sort="${d}"]`), direction));
  }
  const lastFirst = await firstUser();

  // Scroll from the first record to the last, one step a frame.
  const scroll = await page.evaluate(async () => {
    const scroller = document.getElementById('records-scroll');
    const long = [];
    const observer = PerformanceObserver.supportedEntryTypes.includes('long-animation-frame') ?
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) {
            long.push(entry.duration);
          }
        }) :
        null;
    observer?.observe({type: 'long-animation-frame'});
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    scroller.scrollTop = 0;
    await frame();
    let last = await frame();
    let gap = 0;
    const steps = 300;
    for (let i = 1; i <= steps; i += 1) {
      scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * i / steps;
      const now = await frame();
      gap = Math.max(gap, now - last);
      last = now;
    }
    for (let i = 0; i < 10; i += 1) {
      const now = await frame();
      gap = Math.max(gap, now - last);
      last = now;
    }
    observer?.disconnect();
    const rows = [...document.querySelectorAll('#records tbody tr[aria-rowindex]')];
    return {
      gap,
      longest: Math.max(0, ...long),
      longFrames: long.length,
      measured: observer !== null,
      lastRow: Number(rows.at(-1)?.getAttribute('aria-rowindex') ?? 0) - 1,
    };
  });

  const ms = (v) => `${v.toFixed(0)} ms`;
  const ratio = (v) => `${(v / reference.ms).toFixed(2)} x reference`;
  const verdict = (v, target) => (v <= target ? 'met' : 'NOT MET');
  const keyMax = Math.max(...keys, cleared);
  const scrollFrame = scroll.measured ? scroll.longest : scroll.gap;
  console.log(
      `records: ${reference.records}; CPU slowed ${SLOWDOWN}x; 1280x800; ${drawn} rows drawn`);
  console.log(`reference, the list fetched and parsed in the page: ${ms(reference.ms)}`);
  console.log(
      `first rows painted after navigation: ${ms(firstRows)} = ${ratio(firstRows)}; ` +
      `target 2000 ms: ${verdict(firstRows, 2000)}`);
  console.log(`filter keystroke to paint: ${keys.map((k) => k.toFixed(0)).join(', ')}, clearing ${
      ms(cleared)}; longest ${ms(keyMax)} = ${ratio(keyMax)}; target 200 ms: ${
      verdict(keyMax, 200)} (typed "user-4242": ${filtered})`);
  console.log(`sort click to paint: first ${ms(sorts[0])}, turned round ${ms(sorts[1])} = ${
      ratio(Math.max(...sorts))}; target 500 ms: ${verdict(Math.max(...sorts), 500)} (first row ${
      lastFirst})`);
  const frames = !scroll.measured ?
      'long animation frames not measured (this browser cannot)' :
      scroll.longFrames === 0 ?
      'no long animation frame (none over 50 ms)' :
      `${scroll.longFrames} long animation frames, the longest ${ms(scroll.longest)}`;
  console.log(
      `scroll first to last record in 300 frames: ${frames}; largest gap between frames ${
          ms(scroll.gap)}; target 50 ms: ${verdict(scrollFrame, 50)}; last row drawn: ` +
      `record ${scroll.lastRow} of ${reference.records}`);
} finally {
  await browser?.close();
  servers.stop();
}
