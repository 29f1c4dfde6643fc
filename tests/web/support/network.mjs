// What the browser itself sent and received, read from its DevTools protocol. Unlike the
// automation's request events, this sees the preflight requests of cross-origin calls.
function headerOf(headers, name) {
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(headers ?? {})) {
    if (key.toLowerCase() === wanted) return value;
  }
  return undefined;
}

// Records every request of the page from now on. Each entry:
//   { method, url, origin, body, type, status, allowOrigin, corsError, failed }
export async function recordNetwork(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const entries = [];
  const byId = new Map();
  const sentHeaders = new Map();  // the header fields as sent, which may be reported first
  cdp.on('Network.requestWillBeSent', (e) => {
    const entry = {
      method: e.request.method,
      url: e.request.url,
      origin: headerOf(sentHeaders.get(e.requestId) ?? e.request.headers, 'Origin'),
      body: e.request.postData,
    };
    byId.set(e.requestId, entry);
    entries.push(entry);
  });
  cdp.on('Network.requestWillBeSentExtraInfo', (e) => {
    sentHeaders.set(e.requestId, e.headers);
    const entry = byId.get(e.requestId);
    if (entry) entry.origin = headerOf(e.headers, 'Origin') ?? entry.origin;
  });
  cdp.on('Network.responseReceived', (e) => {
    const entry = byId.get(e.requestId);
    if (!entry) return;
    entry.type = e.type;
    entry.status = e.response.status;
    entry.allowOrigin = headerOf(e.response.headers, 'Access-Control-Allow-Origin') ?? null;
  });
  cdp.on('Network.loadingFailed', (e) => {
    const entry = byId.get(e.requestId);
    if (!entry) return;
    entry.failed = e.errorText;
    entry.corsError = e.corsErrorStatus?.corsError;
  });
  return {
    entries,
    // The requests to the service (not the page's own files).
    to(api) {
      const {origin, pathname} = new URL(api);
      return entries.filter((e) => {
        const url = new URL(e.url);
        return url.origin === origin && url.pathname === pathname;
      });
    },
  };
}
