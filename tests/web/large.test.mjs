// A register of 100 000 records, stored straight into the database: the page draws only the rows
// in view, keeps its headings in view, filters and sorts the whole list, reaches the last record,
// and its add form is two key presses from the top. How fast it does so is measured by
// bench/web_large.mjs.
import assert from 'node:assert/strict';

import {seedMany} from './support/db.mjs';
import {after, before, describe, test} from './support/limits.mjs';
import {browserSessions, text} from './support/page.mjs';

const RECORDS = 100000;
const drawnRows = (page) => page.locator('#records tbody tr[aria-rowindex]').count();
const active = (page) =>
    page.evaluate(() => ({
                    id: document.activeElement.id,
                    label: document.activeElement.getAttribute('aria-label') ??
                        document.activeElement.textContent,
                    inRows: document.activeElement.closest('#records tbody') !== null,
                  }));
const settle = (page) => page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

describe('a register of 100 000 records', () => {
  const pages = browserSessions({viewport: {width: 1280, height: 800}});
  before(async () => {
    seedMany(RECORDS);
    await pages.start();
  });
  after(pages.stop);

  test('is drawn a screen at a time, filtered, sorted and scrolled to its end', async () => {
    const {page, problems} = await pages.open();
    assert.equal(await text(page, '#count'), `(${RECORDS})`);
    const drawn = await drawnRows(page);
    assert.ok(drawn > 5 && drawn < 80, `${drawn} rows drawn`);
    assert.equal(await page.locator('#records').getAttribute('aria-rowcount'), `${RECORDS + 1}`);

    // The headings stay in view while the rows scroll under them.
    const scroller = page.locator('#records-scroll');
    await scroller.evaluate((box) => {
      box.scrollTop = 50000;
    });
    await settle(page);
    const heading = await page.evaluate(() => {
      const box = document.getElementById('records-scroll').getBoundingClientRect();
      const th = document.querySelector('#records thead th').getBoundingClientRect();
      return {offset: Math.round(th.top - box.top), height: th.height};
    });
    assert.ok(heading.offset >= 0 && heading.offset <= 2, `heading ${heading.offset} px down`);
    assert.ok((await drawnRows(page)) < 80);

    // End, from the keyboard, reaches the last record.
    await scroller.focus();
    await page.keyboard.press('End');
    await page.locator('#records tbody tr[aria-rowindex="100001"]').waitFor();
    assert.equal(
        await page.locator('#records tbody tr[aria-rowindex="100001"] td[data-field="user_name"]')
            .innerText(),
        'user-99999');

    // Tab goes on through the rows: a next row is always drawn.
    await page.keyboard.press('Home');
    await settle(page);
    await page.locator('#records tbody tr[aria-rowindex="2"] button').first().focus();
    for (let i = 0; i < 60; i += 1) await page.keyboard.press('Tab');
    const reached = await active(page);
    assert.equal(reached.inRows, true, `the focus is still in the rows: ${reached.label}`);
    assert.match(reached.label, /user-1[0-9] on platform/);

    await page.locator('#filter').fill('user-4242');
    assert.equal(await text(page, '#count'), `(11 of ${RECORDS} shown)`);
    assert.equal(await drawnRows(page), 11);
    await page.locator('#filter').fill('');

    const byUser = page.locator('#records th', {hasText: 'User name'}).getByRole('button');
    await byUser.click();
    await byUser.click();
    assert.equal(
        await page.locator('#records tbody tr[aria-rowindex="2"] td[data-field="user_name"]')
            .innerText(),
        'user-99999');
    assert.deepEqual(problems, []);
  });

  // On a busy machine the page may draw no frame between key presses: the rows are drawn then
  // only when the table draws them itself. Here no frame is drawn until the test lets them.
  test('Tab and Shift+Tab go on through the records while no frame is drawn', async () => {
    const {page, problems} = await pages.open();
    await page.evaluate(() => {
      const held = [];
      const draw = window.requestAnimationFrame;
      window.requestAnimationFrame = (fn) => held.push(fn);
      window.cancelAnimationFrame = () => {};
      window.drawFrames = () => {
        window.requestAnimationFrame = draw;
        for (const fn of held.splice(0)) draw(fn);
      };
    });
    // Each row has four buttons: Show, Copy, Edit and Delete.
    await page.locator('#records tbody tr[aria-rowindex="2"] button').first().focus();
    for (let i = 0; i < 200; i += 1) await page.keyboard.press('Tab');
    assert.deepEqual(
        await active(page),
        {id: '', label: 'Show password of user-50 on platform-0', inRows: true});
    for (let i = 0; i < 199; i += 1) await page.keyboard.press('Shift+Tab');
    assert.deepEqual(
        await active(page), {id: '', label: 'Copy password of user-0 on platform-0', inRows: true});

    // The row holding the focus stays drawn, however far the view moves from it; Tab then goes
    // on to the next record.
    await page.evaluate(() => window.drawFrames());
    await page.locator('#records-scroll').evaluate((box) => {
      box.scrollTop = 200000;
    });
    await settle(page);
    await settle(page);
    assert.equal((await active(page)).label, 'Copy password of user-0 on platform-0');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.deepEqual(
        await active(page), {id: '', label: 'Show password of user-1 on platform-1', inRows: true});
    assert.ok((await drawnRows(page)) < 80);
    assert.deepEqual(problems, []);
  });

  test('the add form is two key presses from the top of the page', async () => {
    const {page} = await pages.open();
    await page.keyboard.press('Tab');
    assert.equal((await active(page)).label, 'Skip to the records');
    await page.keyboard.press('Tab');
    assert.equal((await active(page)).label, 'Add a record');
    await page.keyboard.press('Enter');
    assert.equal((await active(page)).id, 'field-basic_tool_type');
  });
});
