// Orders of the records by one field, in reading order (numbers by their value, case and accents
// aside), kept once made: a register of 100 000 records is sorted by the collator's rules without
// 1.7 million collator calls. The records are first put in a nearly right order by a cheap key
// (lower case, digit runs padded), then sorted by the collator itself, which on a nearly sorted
// list takes little more than one pass. Equal values keep the service's order in both directions.
const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});

const DIGITS = /\d+/g;
const padded = (digits) => digits.padStart(20, '0');
function roughKey(value) {
  const lower = value.toLowerCase();
  return /\d/.test(lower) ? lower.replace(DIGITS, padded) : lower;
}

// records: the list as the service gave it. Returns { ascending, runStarts }: the records' indexes
// in ascending order, and for each place whether a new value begins there.
export function orderBy(records, name) {
  const values = records.map((r) => r[name]);
  const keys = values.map(roughKey);
  const order = Array.from(values, (_, i) => i);
  order.sort((a, b) => (keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : a - b));
  order.sort((a, b) => collator.compare(values[a], values[b]) || a - b);
  const runStarts = new Uint8Array(order.length);
  for (let i = 0; i < order.length; i += 1) {
    runStarts[i] = i === 0 || collator.compare(values[order[i - 1]], values[order[i]]) !== 0;
  }
  return {ascending: Uint32Array.from(order), runStarts};
}

// The indexes of an order turned round, each run of equal values still in the service's order.
export function descending({ascending, runStarts}) {
  const out = new Uint32Array(ascending.length);
  let at = 0;
  let end = ascending.length;
  for (let i = ascending.length - 1; i >= 0; i -= 1) {
    if (runStarts[i]) {
      for (let j = i; j < end; j += 1) out[at++] = ascending[j];
      end = i;
    }
  }
  return out;
}
