// Talks to the register service. Every function resolves (never rejects) to a plain object that
// says what happened, so that the page can always tell the person in words.
import {FIELD_NAMES, KEY_FIELDS, normaliseRecord} from './fields.js';

// Where the service's record path is. A page opened with ?api=<address> uses that address
// instead, e.g. index.html?api=http://192.168.1.10:8081/api/user. A page served over HTTPS
// comes from the gateway, which passes /api/user of its own origin on to the service.
export const DEFAULT_API = 'http://127.0.0.1:8081/api/user';

// How long a request may take before the page gives up on it.
const REQUEST_TIMEOUT_MS = 10000;
const PROBE_TIMEOUT_MS = 3000;

export function apiAddress(
    search = globalThis.location?.search ?? '', here = globalThis.location) {
  const wanted = new URLSearchParams(search).get('api');
  if (wanted) {
    try {
      const url = new URL(wanted);
      if (url.protocol === 'http:' || url.protocol === 'https:') return url.href;
    } catch {
      // not an address: fall back to the default
    }
  }
  if (here?.protocol === 'https:') return new URL('/api/user', here.origin).href;
  return DEFAULT_API;
}

// Transport outcomes, when no answer could be read:
//   'refused'     the service answered, but the browser kept the answer from this page (its
//                 origin is not allowed by the service)
//   'unreachable' nothing answered at the address
//   'timeout'     no answer within REQUEST_TIMEOUT_MS
// Otherwise { status, text, json } with json true when the answer declared a JSON body.
async function send(url, init = {}) {
  let response;
  try {
    response = await fetch(url, {
      ...init,
      cache: 'no-store',
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
  } catch (err) {
    if (err?.name === 'TimeoutError') return {transport: 'timeout'};
    // A browser reports a blocked cross-origin answer and a dead address alike, as a TypeError.
    // An opaque request tells them apart: it succeeds whenever something answers at all.
    return {transport: (await answersAtAll(url)) ? 'refused' : 'unreachable'};
  }
  let text;
  try {
    text = await response.text();
  } catch {
    return {transport: 'unreachable'};
  }
  const type = response.headers.get('content-type') ?? '';
  return {status: response.status, text, json: /^application\/json\b/i.test(type)};
}

async function answersAtAll(url) {
  try {
    await fetch(url, {
      mode: 'no-cors',
      cache: 'no-store',
      signal: AbortSignal.timeout(PROBE_TIMEOUT_MS),
    });
    return true;
  } catch {
    return false;
  }
}

// The message of an answer of the four operations: a JSON string ("the operation was done"), or
// a plain text ("OK"). Returns null when the body is neither.
function messageOf(answer) {
  if (!answer.json) return answer.text;
  try {
    const value = JSON.parse(answer.text);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

// Lists every record.
// Resolves to { ok: true, records } or { ok: false, problem } where problem is one of
//   { transport }                      no answer could be read (see send)
//   { status }                         an answer with another status than 200
//   { unreadable: true }               an answer that is not a list object
//   { stats }                          a list object whose "stats" is not "OK"
export async function listRecords(base) {
  const answer = await send(base, {method: 'GET'});
  if (answer.transport) return {ok: false, problem: {transport: answer.transport}};
  if (answer.status !== 200) return {ok: false, problem: {status: answer.status}};
  let list;
  try {
    list = JSON.parse(answer.text);
  } catch {
    return {ok: false, problem: {unreadable: true}};
  }
  if (list === null || typeof list !== 'object' || !Array.isArray(list.data)) {
    return {ok: false, problem: {unreadable: true}};
  }
  if (list.stats !== 'OK') return {ok: false, problem: {stats: String(list.stats)}};
  return {ok: true, records: list.data.map(normaliseRecord)};
}

// The three changes. Each resolves to { transport } or { status, message } where message is the
// service's text ("OK", "the operation was done", "delete failed!", ...) or null when the body
// could not be read as one.
async function change(url, init) {
  const answer = await send(url, init);
  if (answer.transport) return {transport: answer.transport};
  return {status: answer.status, message: messageOf(answer)};
}

function jsonInit(method, body) {
  return {method, headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)};
}

export function addRecord(base, record) {
  const body = {};
  for (const name of FIELD_NAMES) body[name] = record[name] ?? '';
  return change(base, jsonInit('POST', body));
}

// Replaces the records that carry the old record's key with the new values.
export function editRecord(base, oldRecord, newRecord) {
  const body = {};
  for (const name of FIELD_NAMES) body[`${name}_old`] = oldRecord[name] ?? '';
  for (const name of FIELD_NAMES) body[name] = newRecord[name] ?? '';
  return change(base, jsonInit('PATCH', body));
}

// Removes every record that carries the given record's key.
export function deleteRecord(base, record) {
  const url = new URL(base);
  // encodeURIComponent writes a blank as %20, which no reader can take for anything else.
  url.search = KEY_FIELDS
                   .map(
                       (f) => `${f.name}=${encodeURIComponent(record[f.name] ?? '')}`,
                       )
                   .join('&');
  return change(url.href, {method: 'DELETE'});
}
