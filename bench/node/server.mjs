// The benchmark's Node.js peer: the four operations on /api/user with fastify and better-sqlite3,
// on one connection to ./quorvane.db opened at start-up and held until the end, each statement
// prepared once. It answers what the service answers on the paths that the load scenarios take
// (bodies as JSON, the same texts and cross-origin fields), so that both do the same work per
// request; it is not a second implementation of the service and checks nothing else.
//
// Usage (in the directory of the database file): node bench/node/server.mjs [port, 8081]
import Database from 'better-sqlite3';
import Fastify from 'fastify';

const port = Number(process.argv[2] || 8081);
const allowed = new Set(['http://127.0.0.1', 'http://127.0.0.1:5500', 'http://192.168.1.10']);

// The connection set-up the service makes: the file keeps its own journal mode.
const db = new Database('./quorvane.db');
db.pragma('busy_timeout = 5000');
db.pragma('locking_mode = NORMAL');
db.pragma('synchronous = NORMAL');

const fields = ['basic_tool_type', 'basic_tool_id', 'platform_name', 'danger_level', 'user_name',
  'user_password', 'remark'];
const key = ['basic_tool_type', 'basic_tool_id', 'platform_name', 'user_name'];
// The list's members in the order the service writes them: keys sorted.
const list = db.prepare(`select ${[...fields].sort().join(', ')} from info`);
const insert = db.prepare('insert into info values(?, ?, ?, ?, ?, ?, ?)');
const remove = db.prepare(`delete from info where ${key.map((k) => `${k} = ?`).join(' and ')}`);
const update = db.prepare(`update info set ${fields.map((f) => `${f} = ?`).join(', ')} where ` +
  key.map((k) => `${k} = ?`).join(' and '));

// HTML-safe JSON, as the service writes it.
const escapes = { '<': '\\u003c', '>': '\\u003e', '&': '\\u0026' };
const json = (value) => JSON.stringify(value).replace(/[<>&]/g, (c) => escapes[c]);
const text = (v) => (typeof v === 'string' ? v : '');

const app = Fastify({ logger: false, keepAliveTimeout: 600000, bodyLimit: 32 * 1024 * 1024 });

app.addHook('onRequest', async (request, reply) => {
  const origin = request.headers.origin;
  if (origin && allowed.has(origin)) reply.header('Access-Control-Allow-Origin', origin);
  reply.header('Access-Control-Allow-Credentials', 'true');
  reply.header('Access-Control-Allow-Methods', 'GET, POST, PATCH, DELETE, OPTIONS');
  reply.header('Access-Control-Allow-Headers', 'Content-Type, Authorization, X-Custom-Header');
  reply.header('Access-Control-Expose-Headers', 'X-Custom-Response-Header');
  reply.header('Access-Control-Max-Age', '86400');
});

const sendJson = (reply, body) => reply.type('application/json').send(body);

app.options('/api/user', async (request, reply) => reply.code(204).send());

app.get('/api/user', async (request, reply) => {
  try {
    return sendJson(reply, `{"data":${json(list.all())},"stats":"OK"}`);
  } catch (error) {
    console.log(`query failed:  ${error.message}`);
    return sendJson(reply, '{"data":[],"stats":"OK"}');
  }
});

app.post('/api/user', async (request, reply) => {
  const body = request.body || {};
  try {
    insert.run(fields.map((f) => text(body[f])));
    return reply.type('text/plain; charset=utf-8').send('OK');
  } catch (error) {
    console.log(`insert failed:  ${error.message}`);
    return sendJson(reply, '"insert failed"');
  }
});

app.delete('/api/user', async (request, reply) => {
  const values = key.map((k) => text(request.query[k]));
  if (values.some((v) => v === '')) return sendJson(reply, '"must be pass in pramaters!"');
  try {
    remove.run(values);
    return sendJson(reply, '"the operation was done"');
  } catch (error) {
    console.log('delete failed!');
    return sendJson(reply, '"delete failed!"');
  }
});

app.patch('/api/user', async (request, reply) => {
  const body = request.body || {};
  const values = [...fields.map((f) => text(body[f])), ...key.map((k) => text(body[`${k}_old`]))];
  try {
    update.run(values);
    return sendJson(reply, '"the operation was done"');
  } catch (error) {
    console.log(`update failed:  ${error.message}`);
    return sendJson(reply, '"update failed"');
  }
});

const stop = async () => {
  await app.close();
  db.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);

await app.listen({ port, host: '0.0.0.0' });
console.log(`node peer listening on ${port}`);
