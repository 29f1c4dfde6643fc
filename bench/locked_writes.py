#!/usr/bin/env python3
"""COUNT creates at once against a database whose write lock this script holds (BEGIN IMMEDIATE,
another process than the service), released after RELEASE seconds (or held throughout when
RELEASE is "never"). Meanwhile one list, timed. Prints the answers by body and the answer times
(min, median, max) measured from each request's send.

Usage: locked_writes.py DATABASE COUNT RELEASE [PORT]"""
import selectors
import socket
import sqlite3
import sys
import time

database, count, release = sys.argv[1], int(sys.argv[2]), sys.argv[3]
port = int(sys.argv[4]) if len(sys.argv) > 4 else 8081
release_after = None if release == "never" else float(release)

holder = sqlite3.connect(database, isolation_level=None)
holder.execute("BEGIN IMMEDIATE")
holder.execute("insert into info(remark) values('held')")

body = b'{"basic_tool_type":"t","remark":"waiting"}'
raw = (b"POST /api/user HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
sel = selectors.DefaultSelector()
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    conns.append(s)
sent = {}
got = {}
for s in conns:
    s.sendall(raw)
    sent[s] = time.monotonic()
    got[s] = b""
    sel.register(s, selectors.EVENT_READ)
began = time.monotonic()
answered = {}
list_time = None
released = False
while len(answered) < count and time.monotonic() - began < 30:
    now = time.monotonic()
    if list_time is None and now - began > 0.5:
        t0 = time.monotonic()
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(b"GET /api/user HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        c.settimeout(10)
        while c.recv(65536):
            pass
        c.close()
        list_time = time.monotonic() - t0
    if release_after is not None and not released and now - began >= release_after:
        holder.execute("rollback")
        released = True
    for key, _ in sel.select(timeout=0.01):
        s = key.fileobj
        try:
            data = s.recv(65536)
        except BlockingIOError:
            continue
        if data:
            got[s] += data
            continue
        sel.unregister(s)
        answered[s] = time.monotonic() - sent[s]
        s.close()
if not released:
    holder.execute("rollback")
bodies = {}
for s in answered:
    b = got[s].split(b"\r\n\r\n", 1)[-1].decode(errors="replace")
    bodies[b] = bodies.get(b, 0) + 1
times = sorted(answered.values())
print("writes=%d answered=%d release=%s" % (count, len(times), release))
print("answers: " + ", ".join("%s x%d" % (b, n) for b, n in sorted(bodies.items())))
if times:
    print("answer_s min=%.2f median=%.2f max=%.2f" % (times[0], times[len(times) // 2], times[-1]))
print("list_beside_s=%.3f" % (list_time if list_time is not None else -1))
