// A plain HTML form that a page of another origin submits to the service: no script reads the
// answer and no preflight is asked for, so the browser sends it as it stands. The service must
// not act on it when the page's origin is not allowed.
import assert from 'node:assert/strict';
import {after, before, beforeEach, describe, test} from 'node:test';

import {seed, storedRecords} from './support/db.mjs';
import {API, originOf, OTHER_PAGE, PAGE, pageUrl} from './support/env.mjs';
import {launch, openPage} from './support/page.mjs';

const RECORD = {
  basic_tool_type: 'ssh-key',
  basic_tool_id: 'k-17',
  platform_name: 'github',
  danger_level: '3',
  user_name: 'alice',
  user_password: 's3cret!',
  remark: 'deploy key',
};

const FORGED = {
  ...RECORD,
  user_name: 'mallory',
  user_password: 'pwned'
};

// Puts a form into the page's document and submits it, as a page of any site can: the browser
// navigates to the service's answer. Returns that answer and what the browser sent.
async function submitForm(page, action, enctype, fields) {
  const answered =
      page.waitForResponse((r) => r.url().startsWith(action) && r.request().method() === 'POST');
  await page.evaluate(({action, enctype, fields}) => {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = action;
    form.enctype = enctype;
    for (const [name, value] of Object.entries(fields)) {
      const input = document.createElement('input');
      input.type = 'hidden';
      input.name = name;
      input.value = value;
      form.append(input);
    }
    document.body.append(form);
    setTimeout(() => form.submit(), 0);  // after this script has returned
  }, {action, enctype, fields});
  const response = await answered;
  const request = response.request();
  return {
    status: response.status(),
    body: await response.text(),
    origin: await request.headerValue('origin'),
    type: await request.headerValue('content-type'),
    allowOrigin: await response.headerValue('access-control-allow-origin'),
  };
}

describe('forms posted to the service from other pages', () => {
  let browser;
  let session;

  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    seed([RECORD]);
    await session?.context.close();
    session = undefined;
  });

  const kinds = [
    {enctype: 'application/x-www-form-urlencoded', sent: /^application\/x-www-form-urlencoded$/},
    {enctype: 'multipart/form-data', sent: /^multipart\/form-data; boundary=/},
  ];

  for (const {enctype, sent} of kinds) {
    test(
        `a form sent as ${enctype} from an origin that is not allowed stores nothing`, async () => {
          session = await openPage(browser, pageUrl(OTHER_PAGE));
          const answer = await submitForm(session.page, API, enctype, FORGED);

          assert.equal(answer.origin, originOf(OTHER_PAGE), 'the browser names the page\'s origin');
          assert.match(answer.type, sent);
          assert.equal(answer.status, 200);
          assert.equal(answer.body, '"origin not allowed"');
          assert.equal(answer.allowOrigin, null);
          assert.deepEqual(storedRecords(), [RECORD]);
        });

    test(`the same form sent as ${enctype} from the allowed origin is stored`, async () => {
      session = await openPage(browser, pageUrl(PAGE));
      const answer = await submitForm(session.page, API, enctype, FORGED);

      assert.equal(answer.origin, originOf(PAGE));
      assert.equal(answer.body, 'OK');
      assert.deepEqual(storedRecords(), [RECORD, FORGED]);
    });
  }

  test('a form aimed at the route by another spelling is refused too', async () => {
    session = await openPage(browser, pageUrl(OTHER_PAGE));
    const api = new URL(API);
    api.pathname = '/API/User/';
    const answer =
        await submitForm(session.page, api.href, 'application/x-www-form-urlencoded', FORGED);
    assert.equal(answer.body, '"origin not allowed"');
    assert.deepEqual(storedRecords(), [RECORD]);
  });
});
