// The words the page finds for each answer, including those that the page itself cannot provoke
// (a body the service could not read, an answer of another status).
import assert from 'node:assert/strict';
import {test} from './support/limits.mjs';

import {describeChange, describeListProblem} from '../../web/js/messages.js';

const AT = 'http://127.0.0.1:8081/api/user';

test('each answer of a change is told in words, with the service text quoted', () => {
  const cases = [
    ['add', {status: 200, message: 'OK'}, true, 'Record added: the service says "OK".'],
    [
      'edit', {status: 200, message: 'the operation was done'}, true,
      'Record changed: the service says "the operation was done".'
    ],
    [
      'delete', {status: 200, message: 'the operation was done'}, true,
      'Record deleted: the service says "the operation was done".'
    ],
    [
      'add', {status: 200, message: 'parse failed'}, false,
      'Not added: the service says "parse failed": the service could not read the request.'
    ],
    [
      'add', {status: 200, message: 'insert failed'}, false,
      'Not added: the service says "insert failed": the record was not stored.'
    ],
    [
      'edit', {status: 200, message: 'parse failed'}, false,
      'Not changed: the service says "parse failed": the service could not read the request.'
    ],
    [
      'edit', {status: 200, message: 'update failed'}, false,
      'Not changed: the service says "update failed": the record was not changed.'
    ],
    [
      'delete', {status: 200, message: 'delete failed!'}, false,
      'Not deleted: the service says "delete failed!": nothing was removed.'
    ],
    [
      'delete', {status: 200, message: 'must be pass in pramaters!'}, false,
      /^Not deleted: the service says "must be pass in pramaters!": tool type, tool id, platform and user name must all be filled in/
    ],
    // The success text of another operation is no success.
    [
      'delete', {status: 200, message: 'OK'}, false,
      'Not deleted: the service gave an unexpected answer, "OK".'
    ],
    [
      'edit', {status: 200, message: null}, false,
      'Not changed: the service\'s answer could not be read.'
    ],
    [
      'add', {status: 503, message: 'busy'}, false,
      'Not added: the service answered with status 503.'
    ],
    [
      'add', {transport: 'refused'}, false,
      /^Not added: The service at http:\/\/127\.0\.0\.1:8081\/api\/user refused this page's origin/
    ],
    [
      'edit', {transport: 'unreachable'}, false,
      `Not changed: The service at ${AT} is not reachable. Is it running?`
    ],
    [
      'delete', {transport: 'timeout'}, false,
      `Not deleted: The service at ${AT} did not answer in time.`
    ],
  ];
  for (const [action, result, ok, words] of cases) {
    const told = describeChange(action, result, AT);
    const label = `${action} ${JSON.stringify(result)}`;
    assert.equal(told.ok, ok, label);
    if (words instanceof RegExp)
      assert.match(told.text, words, label);
    else
      assert.equal(told.text, words, label);
  }
});

test('each reason why the list could not be read is told in words', () => {
  const cases = [
    [
      {stats: 'query failed'},
      'The list could not be read: the service says "query failed" instead of "OK".'
    ],
    [{stats: ''}, 'The list could not be read: the service says "" instead of "OK".'],
    [{status: 404}, 'The list could not be read: the service answered with status 404.'],
    [
      {unreadable: true},
      'The list could not be read: the service sent an answer that is not a list.'
    ],
    [{transport: 'unreachable'}, `The service at ${AT} is not reachable. Is it running?`],
  ];
  for (const [problem, words] of cases) {
    const told = describeListProblem(problem, AT);
    assert.deepEqual(told, {ok: false, text: words}, JSON.stringify(problem));
  }
});
