// Runs send(item) for each item in order, with at most `limit` of them under way at once.
// onDone(item, outcome) follows each one as it ends. Once stopped() is true no further item is
// started; those under way are still awaited. Resolves to the number of items started.
export async function sendAll(
    items, send, {limit = 4, onDone = () => {}, stopped = () => false} = {}) {
  let next = 0;
  async function worker() {
    while (next < items.length && !stopped()) {
      const item = items[next];
      next += 1;
      onDone(item, await send(item));
    }
  }
  await Promise.all(Array.from({length: Math.min(limit, items.length)}, worker));
  return next;
}
