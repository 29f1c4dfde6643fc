// Words for every outcome the service or the browser can give. Each function returns
// { ok, text }: ok tells success from failure, text is what the person reads.

// What the page makes of each of the service's failure texts. The texts are the service's,
// letter for letter; the page shows them in quotes so that they can be looked up.
const FAILURE_TEXTS = {
  'must be pass in pramaters!':
      'tool type, tool id, platform and user name must all be filled in (for an edit, in the ' +
      'record as it was too)',
  'parse failed': 'the service could not read the request',
  'insert failed': 'the record was not stored',
  'update failed': 'the record was not changed',
  'delete failed!': 'nothing was removed',
};

// The answer each operation gives when it succeeds.
const SUCCESS = {
  add: 'OK',
  edit: 'the operation was done',
  delete: 'the operation was done'
};

const DONE = {
  add: 'Record added',
  edit: 'Record changed',
  delete: 'Record deleted'
};
const FAILED = {
  add: 'Not added',
  edit: 'Not changed',
  delete: 'Not deleted'
};

function origin() { return globalThis.location?.origin ?? 'this page'; }

export function transportText(transport, address) {
  switch (transport) {
    case 'refused':
      return (
          `The service at ${address} refused this page's origin (${origin()}): the browser ` +
          'kept its answer from the page. Open the page from an origin that the service allows, ' +
          'such as http://127.0.0.1:5500.');
    case 'timeout':
      return `The service at ${address} did not answer in time.`;
    default:
      return `The service at ${address} is not reachable. Is it running?`;
  }
}

function shorten(text) { return text.length > 120 ? `${text.slice(0, 117)}...` : text; }

// The outcome of listing the records, when it failed (see listRecords).
export function describeListProblem(problem, address) {
  if (problem.transport) return {ok: false, text: transportText(problem.transport, address)};
  if (problem.status) {
    return {
      ok: false,
      text: `The list could not be read: the service answered with status ${problem.status}.`
    };
  }
  if (problem.stats !== undefined) {
    return {
      ok: false,
      text: `The list could not be read: the service says "${
          shorten(problem.stats)}" instead of "OK".`,
    };
  }
  return {
    ok: false,
    text: 'The list could not be read: the service sent an answer that is not a list.'
  };
}

// The outcome of an add, edit or delete (see addRecord, editRecord, deleteRecord).
export function describeChange(action, result, address) {
  if (result.transport) {
    return {ok: false, text: `${FAILED[action]}: ${transportText(result.transport, address)}`};
  }
  if (result.status !== 200) {
    return {
      ok: false,
      text: `${FAILED[action]}: the service answered with status ${result.status}.`
    };
  }
  const message = result.message;
  if (message === null) {
    return {ok: false, text: `${FAILED[action]}: the service's answer could not be read.`};
  }
  const ok = message === SUCCESS[action];
  const meaning = Object.hasOwn(FAILURE_TEXTS, message) ? FAILURE_TEXTS[message] : null;
  if (ok) return {ok, message, text: `${DONE[action]}: the service says "${message}".`};
  if (meaning) return {ok, text: `${FAILED[action]}: the service says "${message}": ${meaning}.`};
  return {
    ok,
    text: `${FAILED[action]}: the service gave an unexpected answer, "${shorten(message)}".`
  };
}

// The key of a record in words: tool type "a", tool id "b", platform "c" and user name "d".
export function keyWords(record) {
  return `tool type "${record.basic_tool_type}", tool id "${record.basic_tool_id}", platform "${
      record.platform_name}" and user name "${record.user_name}"`;
}

// A change that the list read around it shows did not happen, though the service may say it did:
//   'gone'       no record with the key was in the register when the change was to be sent
//   'unchanged'  the record is still there as it was (edit)
//   'still'      records with the key are still there (delete); left: how many
export function unconfirmed(action, why, message, left = 0) {
  const says = `the service says "${message}", but`;
  if (why === 'gone') {
    return `${FAILED[action]}: no record with this key is in the register any more; another ` +
        'client may have deleted it or changed its key. Nothing was sent; the list is read anew.';
  }
  if (why === 'unchanged') return `${FAILED[action]}: ${says} the record is still as it was.`;
  return `${FAILED[action]}: ${says} ${left === 1 ? 'a record' : `${left} records`} with this ` +
      `key ${left === 1 ? 'is' : 'are'} still in the register.`;
}
