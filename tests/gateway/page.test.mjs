// The register's page through the gateway, in Chromium: logged in with HTTP basic
// authentication over HTTPS, it talks to its own origin and adds, edits and deletes a record
// under the gateway's Content-Security-Policy without a single violation.
// tests/gateway/run.sh starts nginx and the service and passes their places in QV_* variables;
// the browser helpers are those of the page's own tests (tests/web, its node_modules).
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, before, beforeEach, describe, test} from 'node:test';

import {seed, storedRecords} from '../web/support/db.mjs';
import {PAGE, SHOTS} from '../web/support/env.mjs';
import {submitForm} from '../web/support/forms.mjs';
import {browserSessions, fillForm, round, rowOf, shownRecords, text} from '../web/support/page.mjs';
import {ALICE, BOB, masked} from '../web/support/records.mjs';

const LOGIN = {username: process.env.QV_LOGIN, password: process.env.QV_PASSWORD};
const OWN_API = new URL('/api/user', PAGE).href;

// Everything the browser says about the page that is not plain information: console errors and
// warnings (CSP reports among them), and the policy violations the document itself saw.
async function watch(page) {
  const said = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') {
      said.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  return async () => [
    ...said,
    ...(await page.evaluate(() => globalThis.cspViolations ?? [])),
  ];
}

describe('the page through the gateway', () => {
  const pages = browserSessions({httpCredentials: LOGIN, ignoreHTTPSErrors: true});
  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    seed([ALICE, BOB]);
    await pages.closePages();
  });

  // Opens the page with the violation recorder in place before any of its scripts runs.
  async function open() {
    const session = await pages.openAt(null);
    await session.context.addInitScript(() => {
      globalThis.cspViolations = [];
      document.addEventListener('securitypolicyviolation', (event) => {
        globalThis.cspViolations.push(
            `violation: ${event.violatedDirective} ${event.blockedURI} ${event.sourceFile}`);
      });
    });
    const heard = await watch(session.page);
    const answers = [];
    session.page.on('response', (response) => answers.push(response));
    const response = await session.page.goto(PAGE);
    await session.page.waitForFunction(() => Number(document.body.dataset.settled) >= 1);
    return {...session, heard, answers, response};
  }

  test('logs in, lists, adds, edits and deletes a record on its own origin', async () => {
    const {page, problems, heard, answers, response} = await open();

    // The page's own answer carries the policy, and the page says where it sends its requests.
    const headers = response.headers();
    assert.equal(response.status(), 200);
    assert.match(headers['content-security-policy'], /script-src 'self';/);
    assert.match(headers['content-security-policy'], /frame-ancestors 'none'/);
    assert.equal(headers['x-content-type-options'], 'nosniff');
    assert.equal(headers['referrer-policy'], 'no-referrer');
    assert.match(headers['strict-transport-security'], /^max-age=\d+/);
    assert.equal(await text(page, '#service-address'), OWN_API);
    assert.deepEqual(await shownRecords(page), [ALICE, BOB].map(masked));

    const dave = {
      basic_tool_type: 'vpn',
      basic_tool_id: 'v-1',
      platform_name: 'Zoë & "Co"',
      danger_level: '2',
      user_name: 'dave',
      user_password: 'n3w-secret',
      remark: 'added through the gateway',
    };
    await fillForm(page, dave);
    await round(page, () => page.getByRole('button', {name: 'Add record'}).click());
    assert.equal(await text(page, '#form-outcome'), 'Record added: the service says "OK".');
    assert.deepEqual(storedRecords(), [ALICE, BOB, dave]);

    await rowOf(page, 'alice').getByRole('button', {name: 'Edit alice on github'}).click();
    const changed = {platform_name: 'codeberg', remark: 'moved'};
    await fillForm(page, changed);
    await round(page, () => page.getByRole('button', {name: 'Save changes'}).click());
    assert.equal(
        await text(page, '#form-outcome'),
        'Record changed: the service says "the operation was done".',
    );
    const alice2 = {...ALICE, ...changed};
    assert.deepEqual(storedRecords(), [alice2, BOB, dave]);

    await rowOf(page, 'bob').getByRole('button', {name: 'Delete bob on gitlab'}).click();
    await round(
        page, () => page.locator('#confirm-delete').getByRole('button', {name: 'Delete'}).click());
    assert.equal(
        await text(page, '#confirm-outcome'),
        'Record deleted: the service says "the operation was done".',
    );
    await page.locator('#confirm-done').click();
    assert.deepEqual(storedRecords(), [alice2, dave]);
    assert.deepEqual(await shownRecords(page), [alice2, dave].map(masked));
    await page.screenshot({path: path.join(SHOTS, 'gateway.png'), fullPage: true});

    // Every request went to the page's own origin, and no preflight was needed.
    const origins = new Set(answers.map((a) => new URL(a.url()).origin));
    assert.deepEqual([...origins], [new URL(PAGE).origin]);
    assert.equal(answers.filter((a) => a.request().method() === 'OPTIONS').length, 0);
    assert.deepEqual(problems, []);
    assert.deepEqual(await heard(), []);
  });

  test('a form that another origin\'s page posts is refused with 403 and stores nothing', async () => {
    // Another site's page (made up by the browser's test driver, so without this site's
    // policy) submits a form to the gateway, as any site can, in a browser logged in to it.
    const other = new URL('https://elsewhere.test/');
    const {page} = await pages.openAt(null);
    await page.route(other.href, (route) => route.fulfill({
      contentType: 'text/html',
      body: '<!doctype html><title>elsewhere</title>',
    }));
    await page.goto(other.href);
    const forged = {user_name: 'mallory', user_password: 'x'};
    const answer = await submitForm(page, OWN_API, 'application/x-www-form-urlencoded', forged);
    assert.equal(answer.origin, other.origin);
    assert.equal(answer.status, 403);
    assert.deepEqual(storedRecords(), [ALICE, BOB]);
  });

  test('without a login nothing is shown and nothing is stored', async () => {
    const {page, context} = await pages.openAt(null, {httpCredentials: undefined});
    const statuses = [];
    page.on('response', (response) => statuses.push(response.status()));
    // Chromium, with no credentials to offer, ends the navigation at the 401.
    await page.goto(PAGE).catch((err) => assert.match(err.message, /ERR_INVALID_AUTH_CREDENTIALS/));
    assert.deepEqual(statuses, [401]);
    assert.equal(await page.locator('#records').count(), 0);
    const post = await context.request.post(OWN_API, {data: {...ALICE, user_name: 'mallory'}});
    assert.equal(post.status(), 401);
    assert.deepEqual(storedRecords(), [ALICE, BOB]);
  });
});
