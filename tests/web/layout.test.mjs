// How the page reads: values in their own writing direction, badges and the import's preview that
// break between words only, the preview reachable by keyboard on a phone, a dark scheme; and
// axe-core's WCAG 2.2 AA rules, met in every state of the page, wide and narrow, light and dark.
import assert from 'node:assert/strict';
import path from 'node:path';

import {axeViolations} from './support/axe.mjs';
import {exec, seed} from './support/db.mjs';
import {API, SHOTS} from './support/env.mjs';
import {after, before, beforeEach, describe, test} from './support/limits.mjs';
import {browserSessions, chooseFile, fillForm, reachRow, round} from './support/page.mjs';
import {ALICE} from './support/records.mjs';

const WINDOWS = [
  {name: 'wide', viewport: {width: 1280, height: 800}},
  {name: 'narrow', viewport: {width: 390, height: 844}},
];

const ARABIC = 'تويتر';
const RECORDS = [
  ALICE,
  {
    ...ALICE,
    user_name: 'long',
    basic_tool_id: '1234567890'.repeat(4),
    platform_name: `https://${'very-long-host-name'.repeat(3)}.example`,
    danger_level: 'unknown',
    remark: 'a remark long enough to take a few lines in its cell, '.repeat(3),
  },
  ...Array.from({length: 5}, (_, i) => ({
                               ...ALICE,
                               user_name: `arabic-${i}`,
                               platform_name: ARABIC,
                               danger_level: 'medium risk',
                               remark: `${ARABIC} 12 ${ARABIC}`,
                             })),
  {...ALICE, user_name: 'multi', remark: 'line one\r\nline two', danger_level: 'high'},
  {...ALICE, user_name: 'multi', remark: 'the same key', danger_level: 'high'},
];

// Whether each word of the elements' texts lies on one line.
function wordsWhole(page, selector) {
  return page.$$eval(selector, (nodes) => {
    const broken = [];
    for (const node of nodes) {
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        // A break after a hyphen is a break between parts of a word that the text allows.
        for (const match of text.data.matchAll(/[^\s-]+/g)) {
          const range = document.createRange();
          range.setStart(text, match.index);
          range.setEnd(text, match.index + match[0].length);
          if (range.getClientRects().length > 1) broken.push(match[0]);
        }
      }
    }
    return broken;
  });
}

// The pairs of elements whose text (overflowing or not) covers another's.
function overlapping(page, selector) {
  return page.$$eval(selector, (nodes) => {
    const boxes = nodes.map((node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      return {name: node.textContent.trim(), box: range.getBoundingClientRect()};
    });
    const pairs = [];
    boxes.forEach((a, i) => boxes.slice(i + 1).forEach((b) => {
      const across = Math.min(a.box.right, b.box.right) - Math.max(a.box.left, b.box.left);
      const down = Math.min(a.box.bottom, b.box.bottom) - Math.max(a.box.top, b.box.top);
      if (across > 0.5 && down > 0.5) pairs.push(`${a.name} / ${b.name}`);
    }));
    return pairs;
  });
}

// A file as a spreadsheet on Windows writes it: Windows-1252, semicolons, long values, a row
// whose key is there already and one that cannot be sent.
const LATIN_FILE = Buffer.concat([
  Buffer.from('Tool type;Tool id;Platform;User name;Remark\r\n'),
  Buffer.from('vpn;v-2;Zo'),
  Buffer.from([0xeb]),
  Buffer.from(' & Co;fran'),
  Buffer.from([0xe7]),
  Buffer.from(`ois;${'a remark with many words in it '.repeat(4)}\r\n`),
  Buffer.from('ssh-key;k-17;github;alice;again\r\n'),
  Buffer.from(';x;y;z;no type\r\n'),
]);

describe('the page\'s layout and its accessibility', () => {
  const pages = browserSessions({acceptDownloads: true});
  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    exec('drop table if exists info_aside');
    seed(RECORDS);
    await pages.closePages();
  });

  for (const {name, viewport} of WINDOWS) {
    test(
        `values keep their direction, words stay whole, the preview is reachable (${name})`,
        async () => {
          const {page, problems} = await pages.open({viewport});
          // A count beside a right-to-left value stays on its own side.
          const facet = page.getByRole('button', {name: `Platform ${ARABIC}: 5 records`});
          const sides = await facet.evaluate(
              (button) => ({
                value: button.querySelector('.facet-value').getBoundingClientRect().left,
                count: button.querySelector('.facet-count').getBoundingClientRect().left,
              }));
          assert.ok(sides.count > sides.value, 'the count follows the value');
          const row = (await reachRow(page, 'arabic-0'));
          const direction = await row.locator('td[data-field="platform_name"] [dir="auto"]')
                                .evaluate((span) => getComputedStyle(span).direction);
          assert.equal(direction, 'rtl');
          const remark = await row.locator('td[data-field="remark"]').evaluate((cell) => {
            const span = cell.querySelector('[dir="auto"]');
            return span && getComputedStyle(span).unicodeBidi;
          });
          assert.equal(remark, 'isolate', 'the remark is isolated from what stands around it');

          // Badges break between words only.
          assert.deepEqual(await wordsWhole(page, '#records .level, #summary .level'), []);
          // The headings' sort buttons stand clear of each other.
          assert.deepEqual(await overlapping(page, '#records thead button.sort'), []);

          // The import's preview: words whole, and a box that scrolls is reachable by keyboard.
          await chooseFile(page, 'latin.csv', LATIN_FILE);
          assert.deepEqual(await wordsWhole(page, '#import-first-rows'), []);
          const box = page.locator('#import-first-wrap');
          const reach = await box.evaluate(
              (b) => ({
                overflows: b.scrollWidth > b.clientWidth,
                tabIndex: b.tabIndex,
                pageOverflow: document.documentElement.scrollWidth - window.innerWidth,
              }));
          assert.equal(reach.pageOverflow, 0, 'the page itself does not scroll sideways');
          if (reach.overflows) {
            assert.equal(reach.tabIndex, 0, 'the preview box takes the focus');
            await box.focus();
            await page.keyboard.press('ArrowRight');
            await page.keyboard.press('ArrowRight');
            await page.waitForFunction(
                () => document.getElementById('import-first-wrap').scrollLeft > 0, undefined,
                {timeout: 5000});
          }
          await page.locator('#import').screenshot(
              {path: path.join(SHOTS, `import-preview-${name}.png`)});
          assert.deepEqual(problems, []);
        });
  }

  test('a dark scheme follows the system\'s', async () => {
    const colours = {};
    for (const colorScheme of ['light', 'dark']) {
      const {page} = await pages.open({viewport: {width: 1280, height: 800}, colorScheme});
      colours[colorScheme] = await page.evaluate(() => {
        const lightness = (colour) => {
          const [r, g, b] = colour.match(/\d+(\.\d+)?/g).map(Number);
          return (r + g + b) / 3;
        };
        return {
          page: lightness(getComputedStyle(document.documentElement).backgroundColor),
          section: lightness(getComputedStyle(document.querySelector('section')).backgroundColor),
          text: lightness(getComputedStyle(document.querySelector('h1')).color),
        };
      });
      await page.screenshot({path: path.join(SHOTS, `scheme-${colorScheme}.png`), fullPage: true});
    }
    assert.ok(colours.light.section > 200 && colours.light.text < 80, JSON.stringify(colours));
    assert.ok(colours.dark.section < 60 && colours.dark.text > 180, JSON.stringify(colours));
    assert.ok(colours.dark.page < 60);
  });

  for (const {name, viewport} of WINDOWS) {
    for (const colorScheme of ['light', 'dark']) {
      test(`axe finds nothing to mend in any state (${name}, ${colorScheme})`, async () => {
        const {page, context, problems} = await pages.open({viewport, colorScheme});
        await context.grantPermissions(['clipboard-read', 'clipboard-write']);
        const found = [];
        const check = async (state) => {
          const violations = await axeViolations(page);
          if (violations.length) found.push({state, violations});
        };
        const button = (label) => page.getByRole('button', {name: label, exact: true});

        await check('the list');
        await (await reachRow(page, 'alice')).getByRole('button', {name: /^Show password/}).click();
        await page.getByRole('button', {name: /^Danger level high:/}).click();
        await check('a password shown, a count pressed');
        await page.getByRole('button', {name: /^Danger level high:/}).click();
        await page.locator('#filter').fill('nothing matches this');
        await check('no record matches the filter');
        await page.locator('#filter').fill('');

        await button('Add record').click();
        await check('an add refused');
        await (await reachRow(page, 'multi')).first().getByRole('button', {name: /^Edit/}).click();
        await check('editing a record of two lines and a shared key');
        await fillForm(page, {danger_level: 'medium'});
        await round(page, () => button('Save changes').click());
        await check('an edit saved, its row marked');

        await fillForm(page, ALICE);
        await button('Add record').click();
        await check('an add of a key already there, asked about');
        await button('Don\'t add').click();
        await page.getByRole('button', {name: 'Cancel editing'}).isHidden();

        await (await reachRow(page, 'multi'))
            .first()
            .getByRole('button', {name: /^Delete/})
            .click();
        await check('a delete of two records, asked about');
        await round(page, () => page.locator('#confirm-yes').click());
        await check('a delete, told in its dialog');
        await button('Close').click();
        await page.waitForFunction(() => document.activeElement.closest('#records'));
        await (await reachRow(page, 'alice')).getByRole('button', {name: /^Copy password/}).click();
        await page.locator('#list-outcome', {hasText: 'copied'}).waitFor();
        await check('a password copied, told above the table');

        const [download] = await Promise.all([
          page.waitForEvent('download'),
          page.locator('#export-csv').click(),
        ]);
        await download.path();
        await check('an export, told');

        await chooseFile(page, 'latin.csv', LATIN_FILE);
        await check('an import preview, read as Windows-1252, with rows left out');
        // The creates are held on their way, so that the import stays under way a while.
        const held = [];
        await page.route(API, (route) => {
          if (route.request().method() !== 'POST') return route.fallback();
          held.push(route);
        });
        await page.locator('#import-start').click();
        await page.locator('#import-progress-text').filter({hasText: /./}).waitFor();
        await check('an import under way, its progress shown');
        await Promise.all(held.map((route) => route.continue()));
        await page.unroute(API);
        await page.locator('#import-summary').waitFor();
        await check('an import summary');
        await chooseFile(page, 'no-key.csv', 'Tool type;Remark\na;b\n');
        await check('an import refused');
        await chooseFile(
            page, 'same.csv', 'Tool type,Tool id,Platform,User name\nssh-key,k-17,github,alice\n');
        await check('an import with nothing to send, its button disabled');

        exec('alter table info rename to info_aside');
        try {
          await round(page, () => button('Refresh').click());
          await check('the list unreadable');
        } finally {
          exec('alter table info_aside rename to info');
        }
        await page.screenshot(
            {path: path.join(SHOTS, `axe-${name}-${colorScheme}.png`), fullPage: true});
        assert.deepEqual(found, []);
        assert.deepEqual(problems, []);
      });
    }
  }
});
