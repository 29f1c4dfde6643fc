// A plain HTML form that a page of another origin submits to the service: no script reads the
// answer and no preflight is asked for, so the browser sends it as it stands. The service must
// not act on it when the page's origin is not allowed.
import assert from 'node:assert/strict';
import {after, before, beforeEach, describe, test} from './support/limits.mjs';

import {seed, storedRecords} from './support/db.mjs';
import {API, originOf, OTHER_PAGE, PAGE, pageUrl} from './support/env.mjs';
import {submitForm} from './support/forms.mjs';
import {browserSessions} from './support/page.mjs';
import {ALICE} from './support/records.mjs';

const FORGED = {
  ...ALICE,
  user_name: 'mallory',
  user_password: 'pwned'
};

describe('forms posted to the service from other pages', () => {
  const pages = browserSessions();
  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    seed([ALICE]);
    await pages.closePages();
  });

  const kinds = [
    {enctype: 'application/x-www-form-urlencoded', sent: /^application\/x-www-form-urlencoded$/},
    {enctype: 'multipart/form-data', sent: /^multipart\/form-data; boundary=/},
  ];

  for (const {enctype, sent} of kinds) {
    test(
        `a form sent as ${enctype} from an origin that is not allowed stores nothing`, async () => {
          const {page} = await pages.openAt(pageUrl(OTHER_PAGE));
          const answer = await submitForm(page, API, enctype, FORGED);

          assert.equal(answer.origin, originOf(OTHER_PAGE), 'the browser names the page\'s origin');
          assert.match(answer.type, sent);
          assert.equal(answer.status, 200);
          assert.equal(answer.body, '"origin not allowed"');
          assert.equal(answer.allowOrigin, null);
          assert.deepEqual(storedRecords(), [ALICE]);
        });

    test(`the same form sent as ${enctype} from the allowed origin is stored`, async () => {
      const {page} = await pages.openAt(pageUrl(PAGE));
      const answer = await submitForm(page, API, enctype, FORGED);

      assert.equal(answer.origin, originOf(PAGE));
      assert.equal(answer.body, 'OK');
      assert.deepEqual(storedRecords(), [ALICE, FORGED]);
    });
  }

  test('a form aimed at the route by another spelling is refused too', async () => {
    const {page} = await pages.openAt(pageUrl(OTHER_PAGE));
    const api = new URL(API);
    api.pathname = '/API/User/';
    const answer = await submitForm(page, api.href, 'application/x-www-form-urlencoded', FORGED);
    assert.equal(answer.body, '"origin not allowed"');
    assert.deepEqual(storedRecords(), [ALICE]);
  });
});
