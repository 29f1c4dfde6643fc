// Danger levels are free text. For the badges, a level is put into one of four kinds by the
// common words it holds; the text itself is always shown, the colour only adds to it.
const KINDS = [
  ['high', /\b(critical|high)\b/i],
  ['medium', /\bmedium\b/i],
  ['low', /\blow\b/i],
];
const RANK = {
  high: 0,
  medium: 1,
  low: 2,
  other: 3
};

export function levelKind(level) {
  for (const [kind, words] of KINDS) {
    if (words.test(level)) return kind;
  }
  return 'other';
}

const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});

// The values of one field and how many records hold each: [{ value, count }], most held first,
// equal counts in reading order.
export function countBy(records, name) {
  const counts = new Map();
  for (const record of records) counts.set(record[name], (counts.get(record[name]) ?? 0) + 1);
  return [...counts]
      .map(([value, count]) => ({value, count}))
      .sort((a, b) => b.count - a.count || collator.compare(a.value, b.value));
}

// Danger levels in use, from the most dangerous kind to the least, then in reading order.
export function levelsInUse(records) {
  return countBy(records, 'danger_level')
      .sort(
          (a, b) => RANK[levelKind(a.value)] - RANK[levelKind(b.value)] ||
              collator.compare(a.value, b.value),
      );
}
