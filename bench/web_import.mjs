// The page's CSV import of many rows, against the real service: how long it takes, and how the
// page answers meanwhile, each against a reference measured in the same run.
//   reference A: the same creates sent from node, four at a time (the service's own pace)
//   reference B: the same creates sent by a bare fetch loop inside the page, four at a time (the
//                browser's pace, without the page's work), under the same clicks as the import
//   import:      the page's import of a CSV file of as many rows, from the click to the summary
//                (which includes reading the list again and drawing the table)
// Responsiveness: the lag of a 20 ms timer in the page, and the page's long tasks (over 50 ms),
// idle for 5 s and during the import; and the time a click on the form's "show password" box
// takes to show, idle and during the import.
//
// Usage (as scripts/test-web does, inside a network namespace of its own):
//   node bench/web_import.mjs SERVICE_BINARY [ROWS]      (ROWS: 10000 when not given)
// It starts the service in a temporary folder with a fresh database, and serves web/ on
// 127.0.0.1:5500 (ports 8081 and 5500 must be free), and stops both at the end (web_page.mjs).
import {execFileSync} from 'node:child_process';

import {API, launchBrowser, PAGE, sleep, startServers, waitForServers} from './web_page.mjs';

const [binary, rowsArg] = process.argv.slice(2);
if (!binary) throw new Error('usage: node bench/web_import.mjs SERVICE_BINARY [ROWS]');
const ROWS = Number(rowsArg ?? 10000);

const servers = startServers(binary, 'web-import');
const sql = (text) =>
    execFileSync('sqlite3', ['-cmd', '.timeout 5000', servers.db, text], {encoding: 'utf8'});
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

const record = (i, who) => ({
  basic_tool_type: 'tool',
  basic_tool_id: String(i).padStart(5, '0'),
  platform_name: `platform-${i % 7}`,
  danger_level: ['low', 'medium', 'high'][i % 3],
  user_name: `${who}-${i}`,
  user_password: `pw-${i}`,
  remark: `remark, number ${i}`,
});

async function fromNode() {
  let next = 0;
  const started = performance.now();
  const worker = async () => {
    while (next < ROWS) {
      const body = JSON.stringify(record(next++, 'node'));
      const answer =
          await fetch(API, {method: 'POST', headers: {'Content-Type': 'application/json'}, body});
      await answer.text();
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
  return performance.now() - started;
}

function fromPage(page) {
  return page.evaluate(async ({rows, api}) => {
    let next = 0;
    const started = performance.now();
    const worker = async () => {
      while (next < rows) {
        const i = next++;
        const body = JSON.stringify({
          basic_tool_type: 'tool',
          basic_tool_id: String(i),
          platform_name: 'p',
          danger_level: 'low',
          user_name: `page-${i}`,
          user_password: 'pw',
          remark: 'r'
        });
        const answer = await fetch(api, {
          method: 'POST',
          cache: 'no-store',
          headers: {'Content-Type': 'application/json'},
          body
        });
        await answer.text();
      }
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
    return performance.now() - started;
  }, {rows: ROWS, api: API});
}

// Starts the in-page probes: a 20 ms timer's lag and the long tasks.
const startProbe = (page) => page.evaluate(() => {
  const probe = {lags: [], longTasks: []};
  let expected = performance.now() + 20;
  probe.timer = setInterval(() => {
    const now = performance.now();
    probe.lags.push(Math.max(0, now - expected));
    expected = now + 20;
  }, 20);
  probe.observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) probe.longTasks.push(entry.duration);
  });
  probe.observer.observe({type: 'longtask'});
  window.probe = probe;
});
const stopProbe = (page) => page.evaluate(() => {
  const {lags, longTasks, timer, observer} = window.probe;
  clearInterval(timer);
  observer.disconnect();
  lags.sort((a, b) => a - b);
  return {
    samples: lags.length,
    p99: lags[Math.floor(lags.length * 0.99)] ?? 0,
    max: lags.at(-1) ?? 0,
    longTasks: longTasks.length,
    longest: Math.max(0, ...longTasks),
  };
});

// Clicks the form's "show password" box until stop() and measures each click until it shows.
async function clicks(page, stop) {
  const times = [];
  const box = page.getByLabel('show password', {exact: true});
  while (!(await stop())) {
    const before = await page.locator('#field-user_password').getAttribute('type');
    const started = performance.now();
    await box.click();
    await page.waitForFunction(
        (was) => document.querySelector('#field-user_password').type !== was, before);
    times.push(performance.now() - started);
    await sleep(100);
  }
  times.sort((a, b) => a - b);
  return {
    count: times.length,
    median: times[Math.floor(times.length / 2)] ?? 0,
    max: times.at(-1) ?? 0
  };
}

let browser;
try {
  await waitForServers();
  browser = await launchBrowser();
  const page = await (await browser.newContext({viewport: {width: 1280, height: 900}})).newPage();
  await page.goto(PAGE);
  await page.waitForFunction(() => Number(document.body.dataset.settled) >= 1);

  const node = await fromNode();
  sql('delete from info');
  // The bare loop under the same clicks as the import below.
  let bareDone = false;
  const bareRun = fromPage(page).then((ms) => {
    bareDone = true;
    return ms;
  });
  const bareClicks = await clicks(page, async () => bareDone);
  const bare = await bareRun;
  sql('delete from info');
  await page.reload();
  await page.waitForFunction(() => Number(document.body.dataset.settled) >= 1);

  const header =
      'basic_tool_type,basic_tool_id,platform_name,danger_level,user_name,user_password,remark';
  const lines = [header];
  for (let i = 0; i < ROWS; i += 1) {
    const r = record(i, 'user');
    lines.push([
      r.basic_tool_type, r.basic_tool_id, r.platform_name, r.danger_level, r.user_name,
      r.user_password, `"${r.remark}"`
    ].join(','));
  }
  await page.locator('#import-file').setInputFiles({
    name: 'big.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(`${lines.join('\r\n')}\r\n`)
  });
  await page.locator('#import-counts').waitFor();

  await startProbe(page);
  const idleUntil = performance.now() + 5000;
  const idleClicks = await clicks(page, async () => performance.now() > idleUntil);
  const idle = await stopProbe(page);

  await startProbe(page);
  const started = performance.now();
  await page.locator('#import-start').click();
  const busyClicks = await clicks(page, () => page.locator('#import-summary').isVisible());
  await page.locator('#import-summary').waitFor({timeout: 600000});
  const imported = performance.now() - started;
  const busy = await stopProbe(page);
  const stored = Number(sql('select count(*) from info').trim());
  const summary = await page.locator('#import-summary').innerText();

  console.log(`rows: ${ROWS}; stored by the import: ${stored}; summary: ${summary.split('\n')[0]}`);
  console.log(`reference A, node, 4 at a time:        ${seconds(node)}`);
  console.log(`reference B, bare fetch in the page:   ${seconds(bare)}`);
  console.log(
      `the page's import:                     ${seconds(imported)}` +
      ` = ${(imported / node).toFixed(2)} x A, ${(imported / bare).toFixed(2)} x B`);
  const lag = (p) => `timer lag p99 ${p.p99.toFixed(0)} ms, max ${p.max.toFixed(0)} ms; ` +
      `${p.longTasks} long tasks, longest ${p.longest.toFixed(0)} ms`;
  console.log(
      `idle:   ${lag(idle)}; click shown in median ${idleClicks.median.toFixed(0)} ms, ` +
      `max ${idleClicks.max.toFixed(0)} ms (${idleClicks.count} clicks)`);
  console.log(
      `import: ${lag(busy)}; click shown in median ${busyClicks.median.toFixed(0)} ms, ` +
      `max ${busyClicks.max.toFixed(0)} ms (${busyClicks.count} clicks)`);
  console.log(`bare:   click shown in median ${bareClicks.median.toFixed(0)} ms, max ${
      bareClicks.max.toFixed(0)} ms (${bareClicks.count} clicks)`);
  console.log(`click time during the import / during the bare loop: median ${
      (busyClicks.median / bareClicks.median).toFixed(2)}, max ${
      (busyClicks.max / bareClicks.max).toFixed(2)}`);
  console.log(`click time during the import / idle: median ${
      (busyClicks.median / idleClicks.median).toFixed(2)}, max ${
      (busyClicks.max / idleClicks.max).toFixed(2)}`);
} finally {
  await browser?.close();
  servers.stop();
}
