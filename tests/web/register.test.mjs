// The register's page on an allowed origin, in Chromium, against the running service: every change
// made through the page is checked in the page and in the database file.
import assert from 'node:assert/strict';
import path from 'node:path';

import {exec, seed, storedRecords} from './support/db.mjs';
import {API, originOf, PAGE, SHOTS} from './support/env.mjs';
import {after, before, beforeEach, describe, test} from './support/limits.mjs';
import {recordNetwork} from './support/network.mjs';
import {browserSessions, everyRow, fillForm, round, rowOf, shownRecords, text,} from './support/page.mjs';
import {ALICE, BOB, MASK, masked} from './support/records.mjs';

const CAROL = {
  basic_tool_type: 'cert',
  basic_tool_id: 'c-9',
  platform_name: 'aws',
  danger_level: '1',
  user_name: 'carol',
  user_password: 'pa ss',
  remark: '',
};

const userNames = async (page) => (await shownRecords(page)).map((r) => r.user_name);

// The preflight that the browser sent before a request of the given method, and the request.
function preflighted(network, method) {
  const calls = network.to(API);
  const index = calls.findIndex((c) => c.method === method);
  assert.notEqual(index, -1, `no ${method} request was sent`);
  const preflight =
      calls.slice(0, index + 2).find((c) => c.method === 'OPTIONS' && c.url === calls[index].url);
  assert.ok(preflight, `no preflight was sent for ${method}`);
  return {preflight, call: calls[index]};
}

function assertPreflightPassed(network, method) {
  const {preflight, call} = preflighted(network, method);
  assert.equal(preflight.status, 204);
  assert.equal(preflight.allowOrigin, originOf(PAGE));
  assert.equal(preflight.origin, originOf(PAGE));
  assert.equal(call.status, 200);
  assert.equal(call.allowOrigin, originOf(PAGE));
  assert.equal(call.failed, undefined);
  return call;
}

describe('the register page on an allowed origin', () => {
  const pages = browserSessions();
  const open = pages.open;
  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    seed([ALICE, BOB, CAROL]);
    await pages.closePages();
  });

  test('lists every stored record, in table order, with passwords masked', async () => {
    const {page, problems} = await open();
    assert.deepEqual(await shownRecords(page), storedRecords().map(masked));
    assert.equal(await text(page, '#count'), '(3)');
    assert.equal(await page.locator('#list-state').isHidden(), true);
    await page.screenshot({path: path.join(SHOTS, 'register.png'), fullPage: true});
    assert.deepEqual(problems, []);
  });

  test('sorts by any column and filters over every field', async () => {
    const {page} = await open();
    const danger = page.locator('th', {hasText: 'Danger level'});
    await danger.getByRole('button').click();
    assert.deepEqual(await userNames(page), ['carol', 'alice', 'bob']);  // 1, 3, 10 as numbers
    assert.equal(await danger.getAttribute('aria-sort'), 'ascending');
    await danger.getByRole('button').click();
    assert.deepEqual(await userNames(page), ['bob', 'alice', 'carol']);
    assert.equal(await danger.getAttribute('aria-sort'), 'descending');
    await page.locator('th', {hasText: 'Platform'}).getByRole('button').click();
    assert.deepEqual(await userNames(page), ['carol', 'alice', 'bob']);
    assert.equal(await danger.getAttribute('aria-sort'), null);

    const cases = [
      ['GITLAB', ['bob']],    // platform, whatever the case
      ['deploy', ['alice']],  // remark
      ['k-17', ['alice']],    // tool id
      ['pa ss', ['carol']],   // password, though masked
      ['t', ['alice', 'bob', 'carol']],
      ['no such text', []],
    ];
    for (const [filter, expected] of cases) {
      await page.locator('#filter').fill(filter);
      assert.deepEqual((await userNames(page)).sort(), expected, `filter "${filter}"`);
      const count = expected.length === 3 ? '(3)' : `(${expected.length} of 3 shown)`;
      assert.equal(await text(page, '#count'), count, `filter "${filter}"`);
    }
    assert.equal(await text(page, '#records tbody'), 'No record matches the filter.');
    await page.locator('#filter').fill('');
    assert.equal((await shownRecords(page)).length, 3);
  });

  test('shows, hides and copies a password on request', async () => {
    const {page, context} = await open();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: originOf(PAGE),
    });
    const alice = rowOf(page, 'alice');
    await alice.getByRole('button', {name: 'Show password of alice on github'}).click();
    assert.equal(await alice.locator('.secret').textContent(), 's3cret!');
    const hide = alice.getByRole('button', {name: 'Hide password of alice on github'});
    assert.equal(await hide.getAttribute('aria-pressed'), 'true');
    assert.equal(await rowOf(page, 'bob').locator('.secret').textContent(), MASK);
    await hide.click();
    assert.equal(await alice.locator('.secret').textContent(), MASK);

    await rowOf(page, 'bob').getByRole('button', {name: /^Copy password/}).click();
    await page.locator('#list-outcome', {hasText: 'Password copied to the clipboard.'}).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'hunter2');
  });

  test(
      'adds a record: the form sends JSON after a preflight, and the record is stored as typed',
      async () => {
        const {page, problems} = await open();
        const network = await recordNetwork(page);
        const dave = {
          basic_tool_type: 'vpn',
          basic_tool_id: 'v-1',
          platform_name: 'Zoë & "Co"',
          danger_level: '2',
          user_name: 'd\'Artagnan',
          user_password: 'p@ss <w0rd>',
          remark: '  spaces kept  ',
        };
        await fillForm(page, dave);
        await round(page, () => page.getByRole('button', {name: 'Add record'}).click());

        assert.equal(await text(page, '#form-outcome'), 'Record added: the service says "OK".');
        assert.deepEqual(storedRecords(), [ALICE, BOB, CAROL, dave]);
        assert.deepEqual((await shownRecords(page)).at(-1), {...masked(dave), remark: dave.remark});
        assert.equal(
            await page.locator('#field-user_name').inputValue(), '', 'the form is emptied');
        const post = assertPreflightPassed(network, 'POST');
        assert.deepEqual(JSON.parse(post.body), dave);
        assert.deepEqual(problems, []);
      });

  test('edits a record, sending the row as it was in the old fields', async () => {
    const {page, problems} = await open();
    const network = await recordNetwork(page);
    await rowOf(page, 'alice').getByRole('button', {name: 'Edit alice on github'}).click();
    assert.equal(await text(page, '#record-form legend'), 'Edit the record of alice on github');
    assert.equal(await page.locator('#field-user_password').inputValue(), 's3cret!');
    const changed = {platform_name: 'codeberg', user_password: 'n3w-secret', remark: ''};
    await fillForm(page, changed);
    await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());

    assert.equal(
        await text(page, '#form-outcome'),
        'Record changed: the service says "the operation was done".',
    );
    const alice2 = {...ALICE, ...changed};
    assert.deepEqual(storedRecords(), [alice2, BOB, CAROL]);
    assert.deepEqual(await shownRecords(page), [alice2, BOB, CAROL].map(masked));
    assert.equal(await text(page, '#record-form legend'), 'Add a record');

    const patch = assertPreflightPassed(network, 'PATCH');
    const old = Object.fromEntries(Object.entries(ALICE).map(([k, v]) => [`${k}_old`, v]));
    assert.deepEqual(JSON.parse(patch.body), {...old, ...alice2});
    assert.deepEqual(problems, []);
  });

  test('deletes a record only after confirmation, by its key in the query string', async () => {
    const {page, problems} = await open();
    const network = await recordNetwork(page);
    const remove = rowOf(page, 'bob').getByRole('button', {name: 'Delete bob on gitlab'});
    const dialog = page.locator('#confirm-delete');

    await remove.click();
    assert.equal(await dialog.isVisible(), true);
    assert.match(await text(page, '#confirm-text'), /user name "bob"\?$/);
    await page.getByRole('button', {name: 'Keep it'}).click();
    assert.equal(await dialog.isVisible(), false);
    // The dialog's close event, which the page may answer, can come a moment after the click.
    await page.locator('#list-outcome').filter({hasText: /./}).waitFor();
    assert.equal(await text(page, '#list-outcome'), 'Nothing deleted.');
    assert.deepEqual(storedRecords(), [ALICE, BOB, CAROL]);
    assert.equal(network.to(API).length, 0, 'nothing was sent');

    await remove.click();
    await round(page, () => dialog.getByRole('button', {name: 'Delete'}).click());
    assert.equal(
        await text(page, '#confirm-outcome'),
        'Record deleted: the service says "the operation was done".',
    );
    await dialog.getByRole('button', {name: 'Close'}).click();
    assert.deepEqual(storedRecords(), [ALICE, CAROL]);
    assert.deepEqual(await shownRecords(page), [ALICE, CAROL].map(masked));

    const call = assertPreflightPassed(network, 'DELETE');
    assert.deepEqual([...new URL(call.url).searchParams], [
      ['basic_tool_type', 'token'],
      ['basic_tool_id', 't-2'],
      ['platform_name', 'gitlab'],
      ['user_name', 'bob'],
    ]);
    assert.deepEqual(problems, []);
  });

  test('a record holding markup is shown as text and runs no script', async () => {
    const mallory = {
      ...CAROL,
      user_name: '<b>mallory</b>',
      platform_name: '&lt;x&gt;',
      remark: '<img src=x onerror="window.markupRan=true">',
      user_password: '<script>window.markupRan=true</script>',
    };
    seed([mallory]);
    const {page, problems} = await open();
    const row = page.locator('#records tbody tr:has(td[data-field])').first();
    await row.getByRole('button', {name: /^Show password/}).click();
    assert.deepEqual(await shownRecords(page), [mallory]);
    await row.getByRole('button', {name: /^Delete/}).click();
    assert.match(await text(page, '#confirm-text'), /user name "<b>mallory<\/b>"\?$/);
    await page.getByRole('button', {name: 'Keep it'}).click();
    await row.getByRole('button', {name: /^Edit/}).click();
    assert.equal(
        await text(page, '#record-form legend'),
        'Edit the record of <b>mallory</b> on &lt;x&gt;',
    );

    const elements = await page.evaluate(
        () => ({
          inTable: document.querySelectorAll('#records tbody :is(img, b, script)').length,
          inDialog: document.querySelector('#confirm-text').childElementCount,
          inLegend: document.querySelector('#record-form legend').childElementCount,
          ran: window.markupRan === true,
        }));
    assert.deepEqual(elements, {inTable: 0, inDialog: 0, inLegend: 0, ran: false});
    assert.deepEqual(problems, []);
  });

  test('tells each of the service\'s failures in words', async () => {
    seed([ALICE]);
    const {page} = await open();
    const outcome = () => text(page, '#form-outcome');
    const save = () => page.getByRole('button', {name: 'Save changes'}).click();

    // Without its table the service can neither change, list, delete nor store anything.
    const hideTable = () => exec('alter table info rename to info_aside');
    const restoreTable = () => exec('alter table info_aside rename to info');
    try {
      hideTable();
      await rowOf(page, 'alice').getByRole('button', {name: /^Edit/}).click();
      await fillForm(page, {remark: 'changed'});
      await round(page, save);
      assert.equal(
          await outcome(),
          'Not changed: the service says "update failed": the record was not changed.',
      );
      assert.equal(
          await text(page, '#list-state'),
          'The list could not be read: the service says "query failed" instead of "OK".',
      );
      assert.equal(await text(page, '#records tbody'), 'The records could not be read.');

      restoreTable();
      await round(page, () => page.getByRole('button', {name: 'Refresh'}).click());
      assert.equal(await page.locator('#list-state').isHidden(), true);
      assert.deepEqual(await shownRecords(page), [masked(ALICE)]);

      hideTable();
      await rowOf(page, 'alice').getByRole('button', {name: /^Delete/}).click();
      await round(page, () => page.locator('#confirm-yes').click());
      assert.equal(
          await text(page, '#confirm-outcome'),
          'Not deleted: the service says "delete failed!": nothing was removed.',
      );
      await page.getByRole('button', {name: 'Close'}).click();

      await page.getByRole('button', {name: 'Cancel editing'}).click();
      await fillForm(page, BOB);
      await round(page, () => page.getByRole('button', {name: 'Add record'}).click());
      assert.equal(
          await outcome(),
          'Not added: the service says "insert failed": the record was not stored.',
      );
      assert.equal(await page.locator('#field-user_name').inputValue(), 'bob', 'the form keeps it');
    } finally {
      try {
        restoreTable();
      } catch {
        // already back
      }
    }
    assert.deepEqual(storedRecords(), [ALICE]);
  });

  test('works from the keyboard alone', async () => {
    const {page} = await open();
    const focused = () => page.evaluate(() => document.activeElement?.id ?? '');

    await rowOf(page, 'alice').getByRole('button', {name: /^Edit/}).focus();
    await page.keyboard.press('Enter');
    assert.equal(await focused(), 'field-basic_tool_type');
    await page.keyboard.press('End');
    await page.keyboard.type('-2');
    await round(page, () => page.keyboard.press('Enter'));
    assert.equal(await focused(), 'form-outcome');
    assert.equal(storedRecords()[0].basic_tool_type, 'ssh-key-2');

    const remove = rowOf(page, 'bob').getByRole('button', {name: /^Delete/});
    await remove.focus();
    await page.keyboard.press('Enter');
    assert.equal(await focused(), 'confirm-no', 'the safe choice has the focus');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#confirm-delete').isVisible(), false);
    assert.equal(storedRecords().length, 3);
    await remove.focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'confirm-yes');
    await round(page, () => page.keyboard.press('Enter'));
    assert.deepEqual(
        storedRecords().map((r) => r.user_name),
        ['alice', 'carol'],
    );
    assert.equal(await focused(), 'confirm-done');
    await page.keyboard.press('Enter');
    // Closing the dialog hands the focus to the row that took the deleted one's place, once the
    // dialog's close event is answered.
    await page.waitForFunction(
        () => document.activeElement?.closest('#records tbody tr')?.textContent.includes('carol'),
        undefined, {timeout: 10000});

    const byUser = page.locator('th', {hasText: 'User name'});
    await byUser.getByRole('button').focus();
    await page.keyboard.press('Enter');
    assert.equal(await byUser.getAttribute('aria-sort'), 'ascending');
  });

  test('reads well in a narrow window', async () => {
    const {page} = await open({viewport: {width: 360, height: 740}});
    const layout = await page.evaluate(
        () => ({
          overflow: document.documentElement.scrollWidth - window.innerWidth,
          cell: getComputedStyle(document.querySelector('#records tbody td[data-field]')).display,
          label:
              getComputedStyle(document.querySelector('#records tbody td[data-field]'), '::before')
                  .content,
        }));
    assert.deepEqual(layout, {overflow: 0, cell: 'grid', label: '"Tool type"'});
    await page.screenshot({path: path.join(SHOTS, 'register-narrow.png'), fullPage: true});
  });
});

// The same checks in a wide window and in a phone's.
const WINDOWS = [
  {name: 'wide', viewport: {width: 1280, height: 900}},
  {name: 'narrow', viewport: {width: 390, height: 844}},
];

describe('the record checks, long values and the summary, wide and narrow', () => {
  const pages = browserSessions();
  const open = (viewport) => pages.open({viewport});
  const shot = (page, name) =>
      page.screenshot({path: path.join(SHOTS, `${name}.png`), fullPage: true});

  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    seed([ALICE, BOB, CAROL]);
    await pages.closePages();
  });

  for (const {name, viewport} of WINDOWS) {
    test(`refuses a record without its four key fields, saying why (${name})`, async () => {
      const {page, problems} = await open(viewport);
      const network = await recordNetwork(page);
      const rule = 'Tool type, tool id, platform and user name must all be filled in: without ' +
          'them the record could never be changed or deleted.';
      const full = {...BOB, user_name: 'erin'};
      const cases = [
        [{user_name: ''}, 'Not added: user name is empty.', ['user_name']],
        [
          {basic_tool_type: '', platform_name: ''}, 'Not added: tool type and platform are empty.',
          ['basic_tool_type', 'platform_name']
        ],
        [
          {basic_tool_type: '', basic_tool_id: '', platform_name: '', user_name: ''},
          'Not added: tool type, tool id, platform and user name are empty.',
          ['basic_tool_type', 'basic_tool_id', 'platform_name', 'user_name']
        ],
      ];
      for (const [emptied, words, invalid] of cases) {
        await fillForm(page, {...full, ...emptied});
        await page.getByRole('button', {name: 'Add record'}).click();
        assert.equal(await text(page, '#form-outcome'), `${words} ${rule}`);
        const marked = await page.$$eval(
            '#record-form input[aria-invalid="true"]', (inputs) => inputs.map((i) => i.name));
        assert.deepEqual(marked, invalid);
        assert.equal(
            await page.evaluate(() => document.activeElement.name), invalid[0],
            'the first field to fill has the focus');
      }
      await shot(page, `refused-${name}`);
      await page.keyboard.type('someone');
      assert.equal(await page.locator('#field-basic_tool_type').getAttribute('aria-invalid'), null);

      await rowOf(page, 'alice').getByRole('button', {name: /^Edit/}).click();
      await fillForm(page, {basic_tool_id: ''});
      await page.getByRole('button', {name: 'Save changes'}).click();
      assert.equal(await text(page, '#form-outcome'), `Not changed: tool id is empty. ${rule}`);
      assert.equal(await text(page, '#record-form legend'), 'Edit the record of alice on github');

      assert.deepEqual(network.to(API), [], 'nothing was sent');
      assert.deepEqual(storedRecords(), [ALICE, BOB, CAROL]);
      assert.deepEqual(problems, []);
    });

    test(
        `long unbroken values wrap in their cells, the row buttons in view (${name})`, async () => {
          const long = {
            ...ALICE,
            basic_tool_id: '1234567890'.repeat(4),
            platform_name: `https://${'very-long-host-name'.repeat(4)}.example`,
            remark: 'x'.repeat(300),
          };
          seed([long, BOB]);
          const {page} = await open(viewport);
          const layout = await page.evaluate(() => {
            const wrap = document.querySelector('#records-scroll');
            const buttons = [...document.querySelectorAll('#records tbody button')];
            const cells = [...document.querySelectorAll('#records tbody td[data-field]')];
            return {
              pageOverflow: document.documentElement.scrollWidth - window.innerWidth,
              tableOverflow: wrap.scrollWidth - wrap.clientWidth,
              buttonsOutside: buttons
                                  .filter((b) => {
                                    const box = b.getBoundingClientRect();
                                    return box.left < 0 || box.right > window.innerWidth ||
                                        box.width === 0;
                                  })
                                  .length,
              cellsOverflowing: cells.filter((c) => c.scrollWidth > c.clientWidth).length,
            };
          });
          assert.deepEqual(
              layout, {pageOverflow: 0, tableOverflow: 0, buttonsOutside: 0, cellsOverflowing: 0});
          const id = rowOf(page, 'alice').locator('td[data-field="basic_tool_id"]');
          const box = await id.boundingBox();
          const lineHeight = await id.evaluate((c) => parseFloat(getComputedStyle(c).lineHeight));
          if (name === 'wide') assert.ok(box.height > 1.5 * lineHeight, 'the id wraps onto lines');
          assert.equal(await id.textContent(), long.basic_tool_id, 'nothing is cut off');
          await shot(page, `long-values-${name}`);
        });

    test(`the danger level suggests the levels in use and stays free text (${name})`, async () => {
      seed([
        {...ALICE, danger_level: 'low'},
        {...BOB, danger_level: 'Critical'},
        {...CAROL, danger_level: ''},
        {...CAROL, user_name: 'carol2', danger_level: '7'},
        {...CAROL, user_name: 'carol3', danger_level: 'low'},
      ]);
      const {page} = await open(viewport);
      const input = page.locator('#field-danger_level');
      assert.equal(await input.getAttribute('list'), 'level-suggestions');
      const options = () => page.$$eval('#level-suggestions option', (o) => o.map((x) => x.value));
      assert.deepEqual(await options(), ['Critical', 'low', '7']);

      const erin = {...BOB, user_name: 'erin', danger_level: 'severe, see notes'};
      await fillForm(page, erin);
      await round(page, () => page.getByRole('button', {name: 'Add record'}).click());
      assert.equal(storedRecords().at(-1).danger_level, 'severe, see notes');
      assert.deepEqual(await options(), ['Critical', 'low', '7', 'severe, see notes']);
    });

    test(
        `counts per level and platform filter the table; levels are badges (${name})`, async () => {
          const records = [
            {...ALICE, danger_level: 'Critical'},
            {...BOB, danger_level: 'high risk'},
            {...CAROL, danger_level: 'medium'},
            {...CAROL, user_name: 'dan', platform_name: 'github', danger_level: 'Low'},
            {...CAROL, user_name: 'eve', platform_name: 'github', danger_level: '3'},
            {...CAROL, user_name: 'fay', danger_level: ''},
            {...CAROL, user_name: 'gus', danger_level: 'low'},
          ];
          seed(records);
          const {page, problems} = await open(viewport);
          const facets = (field) => page.$$eval(
              `#summary button[data-field="${field}"]`,
              (buttons) => buttons.map((b) => [b.getAttribute('aria-label'), b.innerText]));
          assert.deepEqual(await facets('danger_level'), [
            ['Danger level Critical: 1 record', 'Critical 1'],
            ['Danger level high risk: 1 record', 'high risk 1'],
            ['Danger level medium: 1 record', 'medium 1'],
            ['Danger level Low: 1 record', 'Low 1'],  // levels are told apart as typed
            ['Danger level low: 1 record', 'low 1'],
            ['Danger level (none): 1 record', '(none) 1'],
            ['Danger level 3: 1 record', '3 1'],
          ]);
          assert.deepEqual(await facets('platform_name'), [
            ['Platform aws: 3 records', 'aws 3'],
            ['Platform github: 3 records', 'github 3'],
            ['Platform gitlab: 1 record', 'gitlab 1'],
          ]);

          // The badge of each row: the text as stored, the colour by the words in it.
          const badges = await everyRow(page, (rows) => rows.map((row) => {
            const c = row.querySelector('td[data-field="danger_level"]');
            const badge = c.querySelector('.level');
            return [
              c.textContent, badge ? badge.className : null,
              badge ? getComputedStyle(badge).backgroundColor : null
            ];
          }));
          const kinds = badges.map(([level, kind]) => [level, kind]);
          assert.deepEqual(kinds, [
            ['Critical', 'level level-high'],
            ['high risk', 'level level-high'],
            ['medium', 'level level-medium'],
            ['Low', 'level level-low'],
            ['3', 'level level-other'],
            ['', null],
            ['low', 'level level-low'],
          ]);
          const colours = new Set(badges.filter((b) => b[2]).map((b) => b[2]));
          assert.equal(colours.size, 4, 'each kind has a colour of its own');

          const facet = (title, label) => page.getByRole('button', {
            name: new RegExp(`^${title} ${label.replace(/[()]/g, '\\$&')}:`),
          });
          const level = (label) => facet('Danger level', label);
          const platform = (label) => facet('Platform', label);
          const cases = [
            [() => level('medium').click(), ['carol'], '(1 of 7 shown)'],
            [() => level('Critical').click(), ['alice'], '(1 of 7 shown)'],
            [() => platform('github').click(), ['alice'], '(1 of 7 shown)'],
            [() => level('Critical').click(), ['alice', 'dan', 'eve'], '(3 of 7 shown)'],
            [() => level('(none)').click(), [], '(0 of 7 shown)'],
            [() => platform('github').click(), ['fay'], '(1 of 7 shown)'],
            [() => level('(none)').click(), records.map((r) => r.user_name), '(7)'],
          ];
          for (const [press, users, count] of cases) {
            await press();
            assert.deepEqual(await userNames(page), users);
            assert.equal(await text(page, '#count'), count);
            if (count === '(3 of 7 shown)') await shot(page, `summary-${name}`);
          }
          await level('low').click();
          assert.equal(await level('low').getAttribute('aria-pressed'), 'true');
          assert.equal(await level('medium').getAttribute('aria-pressed'), 'false');
          assert.deepEqual(problems, []);
        });
  }
});
