#!/usr/bin/env python3
"""Slow clients: COUNT connections to 127.0.0.1:8081 that each send a request head one byte a
second, for SECONDS seconds, from source addresses 127.0.0.2 onwards. Prints how many stayed
open. Usage: slow_clients.py COUNT SECONDS"""
import resource
import socket
import sys
import time

count, seconds = int(sys.argv[1]), float(sys.argv[2])
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
head = b"GET /api/user HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 4000
conns = []
for i in range(count):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (2 + i % 50), 0))
    s.connect(("127.0.0.1", 8081))
    s.setblocking(False)
    conns.append(s)
sent = 0
until = time.time() + seconds
while time.time() < until and sent < len(head):
    for s in conns:
        try:
            s.send(head[sent:sent + 1])
        except OSError:
            pass
    sent += 1
    time.sleep(1)
alive = 0
for s in conns:
    try:
        s.send(b"a")
        alive += 1
    except OSError:
        pass
print("slow connections: %d opened, %d still open after %d bytes each" % (count, alive, sent))
