// node:test's test and hooks with a time limit of their own, so that every test is bounded
// whatever the Node version: Node 18 has no --test-timeout, and where Node has it, it bounds
// each test file as a whole. A test that needs longer says so in its options.
import * as nodeTest from 'node:test';

// What one browser test takes on a busy two-core machine, with room to spare.
export const TEST_LIMIT_MS = 90000;
// Starting or stopping the browser and the page.
const HOOK_LIMIT_MS = 60000;

// test(name, [options], fn)
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return nodeTest.test(name, {timeout: TEST_LIMIT_MS, ...options}, fn);
}

// before(fn, [options]) and the other hooks
const hookWithLimit = (hook) => (fn, options) => hook(fn, {timeout: HOOK_LIMIT_MS, ...options});

export const describe = nodeTest.describe;
export const before = hookWithLimit(nodeTest.before);
export const after = hookWithLimit(nodeTest.after);
export const beforeEach = hookWithLimit(nodeTest.beforeEach);
export const afterEach = hookWithLimit(nodeTest.afterEach);
