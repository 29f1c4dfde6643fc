// Driving the register's page in the browser.
import {chromium} from 'playwright-core';

import {LAUNCH, pageUrl} from './env.mjs';

async function launch() { return chromium.launch(LAUNCH); }

// A fresh context (no cache, no preflight cache) and page; page errors are collected so that a
// test can show that none happened.
async function openPage(browser, url, options = {}) {
  const context = await browser.newContext(options);
  context.setDefaultTimeout(10000);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('dialog', (dialog) => {
    problems.push(`unexpected ${dialog.type()} dialog: ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });
  if (url) await goto(page, url);
  return {context, page, problems};
}

function settledCount(page) { return page.evaluate(() => Number(document.body.dataset.settled)); }

// Loads the page and waits until its first reading of the list has ended.
export async function goto(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => Number(document.body.dataset.settled) >= 1);
}

// Runs act (a click, a key press) and waits until the round with the service that it starts,
// change and new reading of the list, has ended.
export async function round(page, act) {
  const before = await settledCount(page);
  await act();
  await page.waitForFunction((n) => Number(document.body.dataset.settled) > n, before);
}

// The rows of the table as the page shows them: seven texts each, the password as shown.
export function shownRecords(page) {
  return everyRow(page, (rows) => rows.map((row) => {
    const record = {};
    for (const cell of row.querySelectorAll('td[data-field]')) {
      record[cell.dataset.field] = (cell.querySelector('.secret') ?? cell).textContent;
    }
    return record;
  }));
}

// Every row of the table, drawn or not: the table draws only the rows in view, so it is scrolled
// from top to bottom. read(rows) runs in the page on the rows drawn at each step and gives one
// result for each; the results come in the order of the rows.
export async function everyRow(page, read) {
  const drawn = '#records tbody tr[aria-rowindex]';
  const seen = new Map();
  const step = (to) => page.evaluate(async (to) => {
    const scroller = document.getElementById('records-scroll');
    if (to === 0)
      scroller.scrollTop = 0;
    else
      scroller.scrollTop += scroller.clientHeight / 2;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
  }, to);
  let atEnd = await step(0);
  for (let i = 0; i < 10000; i += 1) {
    const indexes =
        await page.$$eval(drawn, (rows) => rows.map((r) => r.getAttribute('aria-rowindex')));
    const values = await page.$$eval(drawn, read);
    indexes.forEach((index, k) => {
      if (!seen.has(Number(index))) seen.set(Number(index), values[k]);
    });
    if (atEnd) break;
    atEnd = await step(1);
  }
  await step(0);
  return [...seen].sort((a, b) => a[0] - b[0]).map((entry) => entry[1]);
}

export function text(page, selector) { return page.locator(selector).innerText(); }

// The row of the table holding the given user name.
export function rowOf(page, userName) {
  const exactly = new RegExp(`^${userName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  return page.locator('#records tbody tr').filter({
    has: page.locator('td[data-field="user_name"]', {hasText: exactly}),
  });
}

// The row of the table holding the given user name, scrolled to: the table draws only the rows in
// view, so it is scrolled from the top until the row is drawn.
export async function reachRow(page, userName) {
  await page.evaluate(async (name) => {
    const scroller = document.getElementById('records-scroll');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const find = () => [...document.querySelectorAll('#records td[data-field="user_name"]')].find(
        (cell) => cell.textContent === name);
    scroller.scrollTop = 0;
    await frame();
    await frame();
    for (let i = 0; i < 10000 && !find(); i += 1) {
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
      scroller.scrollTop += scroller.clientHeight / 2;
      await frame();
      await frame();
    }
    find()?.scrollIntoView({block: 'nearest'});
  }, userName);
  return rowOf(page, userName);
}

// Fills the record form field by field, through the labels a person reads.
export async function fillForm(page, values) {
  for (const [name, value] of Object.entries(values)) {
    await page.locator(`#field-${name}`).fill(value);
  }
}

// Chooses a file (a text, or bytes as they are) in the import's file field, as a CSV file of the
// given name, and waits until the page has counted its rows.
export async function chooseFile(page, name, content) {
  await page.locator('#import-file').setInputFiles({
    name,
    mimeType: 'text/csv',
    buffer: Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8'),
  });
  await page.locator('#import-counts').waitFor();
}

// One browser for a suite of tests and the pages opened in it: start() and stop() around the
// suite, closePages() before each test, open(options) for a fresh page of the register and
// openAt(url, options) for one at another address (null: a blank page, not yet loaded).
export function browserSessions(defaults = {}) {
  let browser;
  const opened = [];
  const openAt = async (url, options = {}) => {
    const session = await openPage(browser, url, {...defaults, ...options});
    opened.push(session);
    return session;
  };
  return {
    start: async () => {
      browser = await launch();
    },
    stop: async () => {
      await browser?.close();
    },
    closePages: async () => {
      while (opened.length) await opened.pop().context.close();
    },
    open: (options = {}) => openAt(pageUrl(), options),
    openAt,
  };
}
