// The same page from an origin that the service does not allow: the browser keeps the service's
// answers from it, and the page says so. And a page whose service is not there at all.
import assert from 'node:assert/strict';
import net from 'node:net';
import {after, before, beforeEach, describe, test} from './support/limits.mjs';

import {seed, storedRecords} from './support/db.mjs';
import {API, originOf, OTHER_PAGE, PAGE, pageUrl} from './support/env.mjs';
import {recordNetwork} from './support/network.mjs';

import {browserSessions, fillForm, goto, round, shownRecords, text} from './support/page.mjs';
import {ALICE} from './support/records.mjs';

// A port on which nothing listens: taken from the system, then let go.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

describe('the register page on an origin that the service does not allow', () => {
  const pages = browserSessions();
  const open = async (url) => {
    const session = await pages.openAt(null);
    const network = await recordNetwork(session.page);
    await goto(session.page, url);
    return {...session, network};
  };
  before(pages.start);
  after(pages.stop);
  beforeEach(async () => {
    seed([ALICE]);
    await pages.closePages();
  });

  test('reads the list from the allowed origin', async () => {
    const {page, network} = await open(pageUrl(PAGE));
    assert.equal((await shownRecords(page)).length, 1);
    const [list] = network.to(API);
    assert.equal(list.origin, originOf(PAGE));
    assert.equal(list.allowOrigin, originOf(PAGE));
  });

  test('cannot read the list, and says that the service refused the origin', async () => {
    const {page, network, problems} = await open(pageUrl(OTHER_PAGE));

    assert.equal(
        await text(page, '#list-state'),
        `The service at ${API} refused this page's origin (${originOf(OTHER_PAGE)}): the ` +
            'browser kept its answer from the page. Open the page from an origin that the ' +
            'service allows, such as http://127.0.0.1:5500.',
    );
    assert.deepEqual(await shownRecords(page), []);
    assert.equal(await text(page, '#records tbody'), 'The records could not be read.');

    // The browser itself blocked the answer, for want of Access-Control-Allow-Origin...
    const [list] = network.to(API);
    assert.equal(list.method, 'GET');
    assert.equal(list.origin, originOf(OTHER_PAGE));
    assert.equal(list.corsError, 'MissingAllowOriginHeader');
    // ...while the service did answer: the page's opaque probe got through.
    const probe = network.to(API)[1];
    assert.equal(probe?.status, 200);
    assert.deepEqual(problems, []);
  });

  test(
      'cannot add a record: the preflight is not granted, so nothing is sent or stored',
      async () => {
        const {page, network} = await open(pageUrl(OTHER_PAGE));
        await fillForm(page, {...ALICE, user_name: 'mallory'});
        await round(page, () => page.getByRole('button', {name: 'Add record'}).click());

        assert.match(
            await text(page, '#form-outcome'),
            /^Not added: The service at .* refused this page's origin/);
        assert.deepEqual(storedRecords(), [ALICE]);
        const calls = network.to(API);
        const preflight = calls.find((c) => c.method === 'OPTIONS');
        assert.equal(preflight?.status, 204, 'the service answers the preflight');
        assert.equal(preflight.allowOrigin, null, 'but does not allow the origin');
        const post = calls.find((c) => c.method === 'POST');
        assert.equal(post.corsError, 'PreflightMissingAllowOriginHeader');
        assert.equal(post.status, undefined, 'the POST itself got no answer');
      });

  test('a service that is not there is told apart from a refusal', async () => {
    const api = `http://127.0.0.1:${await freePort()}/api/user`;
    const {page} = await open(pageUrl(PAGE, api));
    assert.equal(
        await text(page, '#list-state'),
        `The service at ${api} is not reachable. Is it running?`,
    );
  });
});
