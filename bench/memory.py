#!/usr/bin/env python3
"""Memory of the service under large bodies, read from /proc/PID/status.

Usage: memory.py BINARY SCHEMA [SHAPE ...]   (as root, port 8081 free: run it through memory.sh)

Starts BINARY in a temporary directory with a provisioned database and, for each body shape,
sends one request and then a sequence of them, one after another on one connection. Prints per
shape: the body's size after content codings are undone, the peak of the service's resident
memory while it decoded one request above its idle figure (VmHWM, reset through clear_refs),
as a multiple of that size, and the resident memory one second after the last answer of the
sequence above the idle figure (FRESH=1: each request of the sequence on a connection of its
own, so that they meet every event loop). Then the stalled-heads figure: STALLED connections (default
1000) that each send a head declaring a 4194304-byte body and nothing more, and the memory they
add each."""
import gzip
import os
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

MAX_BODY = 4194304
FRESH = os.environ.get("FRESH", "0") == "1"  # a connection of its own for each request
PORT = 8081


def status(pid, name):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(name):
                return int(line.split()[1]) * 1024
    return 0


def reset_peak(pid):
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")


def request(method, ctype, body, extra=b""):
    return (b"%s /api/user HTTP/1.1\r\nHost: x\r\nContent-Type: %s\r\n%sContent-Length: %d\r\n\r\n"
            % (method, ctype, extra, len(body))) + body


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed: %r" % data[:200])
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(rest) < length:
        rest += sock.recv(65536)
    return head.split(b"\r\n")[0] + b" " + rest[:length]


def multipart(parts, size):
    each = size // parts - 60
    body = b"".join(b"--b\r\nContent-Disposition: form-data; name=\"p%d\"\r\n\r\n%s\r\n"
                    % (i, b"v" * each) for i in range(parts))
    return body + b"--b--\r\n"


def shapes():
    xml3 = b"<r>" + b"<a>" * ((3000000 - 3) // 3)
    attrs = b"<r " + b" ".join(b"a%d=''" % i for i in range(340000))
    json_deep = b"[" * MAX_BODY
    json_members = b"{" + b'"a":1,' * ((MAX_BODY - 2) // 6)
    return {
        # name: (method, content type, body as sent, extra head lines, decoded size, count)
        "xml-unclosed-3MB": (b"PATCH", b"application/xml", xml3, b"", len(xml3), 64),
        "xml-unclosed-gzip": (b"PATCH", b"application/xml",
                              gzip.compress(b"<r>" + b"<a>" * ((MAX_BODY - 3) // 3)),
                              b"Content-Encoding: gzip\r\n", MAX_BODY - 1, 16),
        "xml-attributes": (b"POST", b"text/xml", attrs, b"", len(attrs), 16),
        "xml-long-name": (b"POST", b"text/xml", b"<" + b"a" * (MAX_BODY - 1), b"",
                          MAX_BODY, 16),
        "json-invalid-4MiB": (b"POST", b"application/json",
                              b'{"remark":"' + b"x" * (MAX_BODY - 12) + b"\x01", b"",
                              MAX_BODY, 300),
        "json-nested": (b"POST", b"application/json", json_deep, b"", MAX_BODY, 16),
        "json-members": (b"POST", b"application/json", json_members, b"", len(json_members), 16),
        "form-pairs": (b"POST", b"application/x-www-form-urlencoded", b"a&" * (MAX_BODY // 2),
                       b"", MAX_BODY, 16),
        "multipart-parts": (b"POST", b"multipart/form-data; boundary=b", multipart(1000, MAX_BODY),
                            b"", MAX_BODY, 16),
    }


def connect():
    s = socket.create_connection(("127.0.0.1", PORT))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def settle(pid):
    time.sleep(1.0)
    return status(pid, "VmRSS:")


def stalled(pid, count):
    before = settle(pid)
    head = (b"POST /api/user HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % MAX_BODY)
    conns = []
    for i in range(count):
        s = socket.socket()
        s.bind(("127.0.0.%d" % (2 + i % 8), 0))
        s.connect(("127.0.0.1", PORT))
        s.sendall(head)
        conns.append(s)
    time.sleep(1.0)
    after = status(pid, "VmRSS:")
    for s in conns:
        s.close()
    print("stalled heads: %d declaring %d bytes each add %d KiB each (idle %d MiB, with them %d MiB)"
          % (count, MAX_BODY, (after - before) // 1024 // count, before >> 20, after >> 20))


def main():
    binary, schema = sys.argv[1], sys.argv[2]
    chosen = sys.argv[3:]
    work = tempfile.mkdtemp(prefix="quorvane-memory.")
    db = sqlite3.connect(os.path.join(work, "quorvane.db"))
    with open(schema) as f:
        db.executescript(f.read())
    db.close()
    service = subprocess.Popen([binary], cwd=work, stdout=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                connect().close()
                break
            except OSError:
                time.sleep(0.05)
        pid = service.pid
        # Warm up: every thread has served a small request.
        warm = [connect() for _ in range(64)]
        for s in warm:
            s.sendall(request(b"POST", b"application/json", b"{}"))
        for s in warm:
            read_answer(s)
            s.close()
        idle = settle(pid)
        print("idle: %d MiB" % (idle >> 20))
        print("%-20s %10s %12s %14s %8s" % ("shape", "decoded", "peak/decoded", "after-idle MiB",
                                            "answer"))
        for name, (method, ctype, body, extra, decoded, count) in shapes().items():
            if chosen and name not in chosen:
                continue
            raw = request(method, ctype, body, extra)
            base = settle(pid)
            reset_peak(pid)
            s = connect()
            s.sendall(raw)
            answer = read_answer(s)
            peak = status(pid, "VmHWM:") - base
            for _ in range(count - 1):
                if FRESH:
                    s.close()
                    s = connect()
                s.sendall(raw)
                read_answer(s)
            s.close()
            time.sleep(1.0)
            after = status(pid, "VmRSS:")
            print("%-20s %10d %12.2f %14.1f %8s   (x%d, peak %d MiB over %d MiB)"
                  % (name, decoded, peak / decoded, (after - idle) / 2**20,
                     answer[9:12].decode(), count, peak >> 20, base >> 20))
            sys.stdout.flush()
        stalled(pid, int(os.environ.get("STALLED", "1000")))
    finally:
        service.kill()
        service.wait()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
