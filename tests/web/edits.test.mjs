// Daily work on the register's page: edits that keep every byte of what they did not change,
// outcomes told where the person acted, the focus kept, changes that did not happen told as such,
// and keys held by more than one record shown before they bite.
import assert from 'node:assert/strict';

import {exec, seed, storedRecords} from './support/db.mjs';
import {API} from './support/env.mjs';
import {after, before, beforeEach, describe, test} from './support/limits.mjs';
import {recordNetwork} from './support/network.mjs';
import {browserSessions, fillForm, round, rowOf, text} from './support/page.mjs';
import {ALICE} from './support/records.mjs';

// Every field holds what a one-line input or a text area would change.
const AWKWARD = {
  basic_tool_type: 'type\nwith LF',
  basic_tool_id: '\tid\t',
  platform_name: 'plat\r\nform',
  danger_level: ' high\r',
  user_name: '  user\rname  ',
  user_password: 'pass\r\nword\n',
  remark: 'line one\nline two\r\nline three\rend\t ',
};
const REMARK_ONLY = {
  ...ALICE,
  user_name: 'remark-only',
  remark: 'line one\nline two\nline three',
};

const WINDOWS = [
  {name: 'wide', viewport: {width: 1280, height: 800}},
  {name: 'narrow', viewport: {width: 390, height: 844}},
];

const many = (n) => Array.from({length: n}, (_, i) => ({
                                              ...ALICE,
                                              basic_tool_id: `id-${i}`,
                                              user_name: `user-${String(i).padStart(3, '0')}`,
                                            }));

// Whether an element lies wholly inside the window.
function inView(page, selector) {
  return page.locator(selector).evaluate((node) => {
    const box = node.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });
}

// Whether a row lies inside the table's scrolling box, and that box in the window.
function rowInView(row) {
  return row.evaluate((node) => {
    const scroller = node.closest('.table-scroll').getBoundingClientRect();
    const box = node.getBoundingClientRect();
    return box.top >= scroller.top - 1 && box.bottom <= scroller.bottom + 1;
  });
}

const focused = (page) => page.evaluate(() => document.activeElement?.id ?? '');

describe('daily work on the register page', () => {
  const pages = browserSessions();
  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    exec('drop trigger if exists keep_rows; drop trigger if exists keep_values');
    await pages.closePages();
  });

  test('every stored value survives an edit of another field, byte for byte', async () => {
    seed([AWKWARD, REMARK_ONLY]);
    const {page, problems} = await pages.open({viewport: {width: 1280, height: 800}});
    const expected = [AWKWARD, REMARK_ONLY];
    const cases = [
      // the record, the field changed, what is typed, what is stored
      [1, 'danger_level', '5', '5'],
      [0, 'danger_level', '5', '5'],
      [0, 'user_password', 'pw', 'pw'],
      [0, 'remark', 'new\nremark', 'new\nremark'],
      [0, 'platform_name', 'one\ntwo\nthree', 'one\r\ntwo\r\nthree'],  // CRLF as it was
      [0, 'user_name', 'someone', 'someone'],
    ];
    for (const [index, name, typed, stored] of cases) {
      const record = expected[index];
      const row = page.locator('#records tbody tr[aria-rowindex]').nth(index);
      await row.getByRole('button', {name: /^Edit/}).click();
      for (const [field, value] of Object.entries(record)) {
        if (/[\r\n]/.test(value)) {
          assert.equal(
              await page.locator(`#field-${field}`).evaluate((c) => c.tagName), 'TEXTAREA',
              `${field} is edited in a text area`);
        }
      }
      await fillForm(page, {[name]: typed});
      await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());
      assert.match(await text(page, '#form-outcome'), /^Record changed/, `${name}`);
      expected[index] = {...record, [name]: stored};
      assert.deepEqual(storedRecords(), expected, `after changing ${name}`);
    }

    // Saved without a change: nothing is sent, and the page says so.
    const network = await recordNetwork(page);
    await rowOf(page, 'remark-only').getByRole('button', {name: /^Edit/}).click();
    await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());
    assert.equal(
        await text(page, '#form-outcome'),
        'Not changed: every field holds what is stored; nothing was sent.');
    assert.equal(network.to(API).filter((c) => c.method === 'PATCH').length, 0);
    assert.deepEqual(storedRecords(), expected);
    assert.deepEqual(problems, []);
  });

  for (const {name, viewport} of WINDOWS) {
    test(`each outcome shows where the person acted, the focus beside it (${name})`, async () => {
      seed(many(60));
      const {page, context, problems} = await pages.open({viewport});
      const scrollY = () => page.evaluate(() => window.scrollY);

      // Added: told beside the form, the form ready for the next, the new row marked in view.
      await page.locator('#field-basic_tool_type').scrollIntoViewIfNeeded();
      await fillForm(page, {...ALICE, basic_tool_id: 'new', user_name: 'newcomer'});
      await round(page, () => page.getByRole('button', {name: 'Add record'}).click());
      assert.equal(await text(page, '#form-outcome'), 'Record added: the service says "OK".');
      assert.equal(await inView(page, '#form-outcome'), true, 'the outcome is in view');
      assert.equal(await page.locator('#form-outcome').getAttribute('role'), 'status');
      assert.equal(await focused(page), 'field-basic_tool_type');
      assert.ok((await scrollY()) > 0, 'the page stays where it was');
      const added = rowOf(page, 'newcomer');
      assert.match(await added.getAttribute('class'), /\bmarked\b/);
      assert.equal(await rowInView(added), true, 'the new row is scrolled to');

      // Refused by the service: told beside the form, which keeps its values and its place.
      await rowOf(page, 'newcomer').getByRole('button', {name: /^Edit/}).click();
      await fillForm(page, {remark: 'changed'});
      exec(`create trigger keep_values before update on info
            begin select raise(abort, 'refused'); end`);
      await page.getByRole('button', {name: 'Save changes'}).scrollIntoViewIfNeeded();
      const before = await scrollY();
      await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());
      assert.match(
          await text(page, '#form-outcome'), /^Not changed: the service says "update failed"/);
      assert.equal(await inView(page, '#form-outcome'), true);
      assert.equal(await focused(page), 'form-outcome');
      const moved = Math.abs((await scrollY()) - before);
      assert.ok(moved < viewport.height, `no jump to the top (moved ${moved} px)`);
      assert.equal(await page.locator('#field-remark').inputValue(), 'changed');
      exec('drop trigger keep_values');

      // Changed: told beside the form, the row marked.
      await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());
      assert.match(await text(page, '#form-outcome'), /^Record changed/);
      assert.equal(await inView(page, '#form-outcome'), true);
      assert.match(await rowOf(page, 'newcomer').getAttribute('class'), /\bmarked\b/);

      // Copied: told above the table.
      await context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await page.locator('#records-scroll').evaluate((box) => {
        box.scrollTop = 0;
      });
      const row = rowOf(page, 'user-001');
      await row.scrollIntoViewIfNeeded();
      await row.getByRole('button', {name: /^Copy password/}).click();
      await page.locator('#list-outcome', {hasText: 'Password copied'}).waitFor();
      assert.equal(await inView(page, '#list-outcome'), true);

      // Deleted: told in the dialog; the focus then goes to the row that took its place.
      await rowOf(page, 'user-001').getByRole('button', {name: /^Delete/}).click();
      await round(page, () => page.locator('#confirm-yes').click());
      assert.match(await text(page, '#confirm-outcome'), /^Record deleted/);
      assert.equal(await page.locator('#confirm-outcome').getAttribute('role'), 'status');
      assert.equal(await focused(page), 'confirm-done');
      await page.keyboard.press('Enter');
      await page.waitForFunction(
          () => document.activeElement.getAttribute('aria-label') === 'Delete user-002 on github');
      assert.equal(await rowInView(rowOf(page, 'user-002')), true);
      assert.deepEqual(problems, []);
    });
  }

  test('a count button keeps the focus when pressed, from the keyboard', async () => {
    seed([ALICE, {...ALICE, user_name: 'bob', platform_name: 'gitlab'}]);
    const {page} = await pages.open();
    const gitlab = page.getByRole('button', {name: /^Platform gitlab:/});
    await gitlab.focus();
    for (const pressed of ['true', 'false', 'true']) {
      await page.keyboard.press('Enter');
      const active =
          await page.evaluate(() => ({
                                label: document.activeElement.getAttribute('aria-label'),
                                pressed: document.activeElement.getAttribute('aria-pressed'),
                              }));
      assert.deepEqual(active, {label: 'Platform gitlab: 1 record', pressed});
    }
    await page.keyboard.press('Space');
    assert.equal(
        await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
        'Platform gitlab: 1 record');
  });

  test('a change that did not happen is told as such, not as a success', async () => {
    const bob = {...ALICE, user_name: 'bob'};
    seed([ALICE, bob]);
    const {page, problems} = await pages.open();
    const network = await recordNetwork(page);
    const sent = (method) => network.to(API).filter((c) => c.method === method).length;

    // Another client deleted the record after the page read the list.
    await rowOf(page, 'alice').getByRole('button', {name: /^Edit/}).click();
    await fillForm(page, {remark: 'mine now'});
    exec(`delete from info where user_name = 'alice'`);
    await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());
    assert.equal(
        await text(page, '#form-outcome'),
        'Not changed: no record with this key is in the register any more; another client may ' +
            'have deleted it or changed its key. Nothing was sent; the list is read anew.');
    assert.equal(sent('PATCH'), 0);
    assert.equal(await rowOf(page, 'alice').count(), 0, 'the list is read anew');

    seed([ALICE, bob]);
    await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
    await rowOf(page, 'bob').getByRole('button', {name: /^Delete/}).click();
    exec(`delete from info where user_name = 'bob'`);
    await round(page, () => page.locator('#confirm-yes').click());
    assert.equal(
        await text(page, '#confirm-outcome'),
        'Not deleted: no record with this key is in the register any more; another client may ' +
            'have deleted it or changed its key. Nothing was sent; the list is read anew.');
    assert.equal(sent('DELETE'), 0);
    await page.locator('#confirm-done').click();

    // The service says it was done, but the rows are as they were.
    seed([ALICE, bob]);
    await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
    exec(`create trigger keep_values before update on info begin select raise(ignore); end;
          create trigger keep_rows before delete on info begin select raise(ignore); end`);
    await rowOf(page, 'alice').getByRole('button', {name: /^Edit/}).click();
    await fillForm(page, {remark: 'mine now'});
    await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());
    assert.equal(
        await text(page, '#form-outcome'),
        'Not changed: the service says "the operation was done", but the record is still as it ' +
            'was.');
    await rowOf(page, 'bob').getByRole('button', {name: /^Delete/}).click();
    await round(page, () => page.locator('#confirm-yes').click());
    assert.equal(
        await text(page, '#confirm-outcome'),
        'Not deleted: the service says "the operation was done", but a record with this key is ' +
            'still in the register.');
    assert.deepEqual(storedRecords(), [ALICE, bob]);
    assert.deepEqual(problems, []);
  });

  test('a key held already is asked about on add and edit; delete says how many go', async () => {
    seed([ALICE]);
    const {page, problems} = await pages.open();
    const network = await recordNetwork(page);
    const twin = {...ALICE, danger_level: '9', remark: 'a second one'};
    await fillForm(page, twin);
    await page.getByRole('button', {name: 'Add record'}).click();
    const ask = page.locator('#confirm-add');
    assert.equal(await ask.isVisible(), true);
    assert.equal(
        await text(page, '#add-text'),
        'A record with tool type "ssh-key", tool id "k-17", platform "github" and user name ' +
            '"alice" is already in the register. Added, this one shares the key: editing or ' +
            'deleting any of the 2 records then acts on all of them.');
    assert.equal(await focused(page), 'add-no', 'the safe choice has the focus');
    await page.keyboard.press('Enter');
    assert.equal(await ask.isVisible(), false);
    assert.equal(network.to(API).filter((c) => c.method === 'POST').length, 0);
    assert.equal(await text(page, '#form-outcome'), 'Not added: nothing was sent.');

    await page.getByRole('button', {name: 'Add record'}).click();
    await round(page, () => page.getByRole('button', {name: 'Add anyway'}).click());
    assert.deepEqual(storedRecords(), [ALICE, twin]);

    // An edit that gives a record a key held already is asked about too.
    seed([ALICE, twin, {...ALICE, user_name: 'bob'}]);
    await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
    await rowOf(page, 'bob').getByRole('button', {name: /^Edit/}).click();
    await fillForm(page, {user_name: 'alice'});
    await page.getByRole('button', {name: 'Save changes'}).click();
    assert.equal(await text(page, '#add-title'), 'Save a record with a key already in use?');
    assert.match(await text(page, '#add-text'), /^2 records with tool type "ssh-key", .* are/);
    await page.getByRole('button', {name: 'Don\'t save'}).click();
    assert.equal(await text(page, '#form-outcome'), 'Not changed: nothing was sent.');
    assert.equal(network.to(API).filter((c) => c.method === 'PATCH').length, 0);
    await page.getByRole('button', {name: 'Cancel editing'}).click();
    seed([ALICE, twin]);
    await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());

    await rowOf(page, 'alice').first().getByRole('button', {name: /^Edit/}).click();
    assert.equal(
        await text(page, '.shared-key'),
        '2 records share this record\'s key: saving changes every one of them.');
    await page.getByRole('button', {name: 'Cancel editing'}).click();

    await rowOf(page, 'alice').first().getByRole('button', {name: /^Delete/}).click();
    assert.equal(await text(page, '#confirm-title'), 'Delete 2 records?');
    assert.equal(
        await text(page, '#confirm-text'),
        '2 records share the key tool type "ssh-key", tool id "k-17", platform "github" and ' +
            'user name "alice": all 2 will be deleted.');
    await round(page, () => page.getByRole('button', {name: 'Delete 2 records'}).click());
    assert.equal(
        await text(page, '#confirm-outcome'),
        '2 records deleted: the service says "the operation was done".');
    assert.deepEqual(storedRecords(), []);
    assert.deepEqual(problems, []);
  });
});
