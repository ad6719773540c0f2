#!/usr/bin/env python3
"""CPU per /metrics scrape of 10 volumes with process_metrics off (the
default: the volumes' prepared frame) and on (the process figures beside
them, gathered by the registry's general path), back to back on one
kept-alive connection and cold (one scrape a second on a new connection).
CPU is kestrine's own run time from /proc/PID/task/*/schedstat (ns). The
two settings alternate for ROUNDS rounds; the table shows medians and ranges.

With BEFORE=<another binary> it compares that binary with BINARY instead,
both with process_metrics off (what every existing configuration runs).

Needs root (a private mount namespace for the fixed volume-list path).
  bench/process_metrics.py BINARY [ROUNDS] [SCRAPES] [COLD]
  BEFORE=/path/to/old/kestrine bench/process_metrics.py BINARY
"""
import http.client
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

binary = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
scrapes = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
cold = int(sys.argv[4]) if len(sys.argv) > 4 else 5


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run_ns(pid):
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{t}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


before_binary = os.environ.get("BEFORE")


def start(on, binary=binary):
    d = tempfile.mkdtemp(prefix="kestrine-pm-")
    os.makedirs(f"{d}/etc")
    port = free_port()
    vols = "".join(f"  - name: v{i}\n    path: /\n" for i in range(10))
    with open(f"{d}/etc/kestrine.yaml", "w") as f:
        f.write(f"log:\n  level: info\n  log_path: {d}/k.log\naddress: 127.0.0.1\nport: {port}\n"
                f"process_metrics: {'true' if on else 'false'}\nmonitor_volumes:\n{vols}")
    script = 'mount --bind "$1" /etc/tarsk-exporter && exec "$2"'
    os.makedirs("/etc/tarsk-exporter", exist_ok=True)
    p = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", f"{d}/etc", binary],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            break
        except OSError:
            time.sleep(0.01)
    return p, port


def measure(on, binary=binary):
    p, port = start(on, binary)
    try:
        c = http.client.HTTPConnection("127.0.0.1", port)
        for _ in range(50):  # warm
            c.request("GET", "/metrics")
            c.getresponse().read()
        before = run_ns(p.pid)
        for _ in range(scrapes):
            c.request("GET", "/metrics")
            r = c.getresponse()
            body = r.read()
            assert r.status == 200
        hot = (run_ns(p.pid) - before) / scrapes / 1000
        assert (b"process_open_fds" in body) == on
        c.close()
        cold_us = []
        for _ in range(cold):
            time.sleep(1)
            before = run_ns(p.pid)
            c = http.client.HTTPConnection("127.0.0.1", port)
            c.request("GET", "/metrics")
            c.getresponse().read()
            c.close()
            time.sleep(0.05)
            cold_us.append((run_ns(p.pid) - before) / 1000)
        return hot, statistics.median(cold_us), len(body)
    finally:
        p.terminate()
        p.wait()


if before_binary:
    res = {"before": [], "after": []}
    for r in range(rounds):
        for name in (["before", "after"] if r % 2 == 0 else ["after", "before"]):
            res[name].append(measure(False, before_binary if name == "before" else binary))
    print(f"{'binary':<16}{'us/scrape back to back':>26}{'us/scrape cold (1/s)':>26}{'body bytes':>12}")
    for name in ("before", "after"):
        hot = [h for h, _, _ in res[name]]
        cold_v = [c for _, c, _ in res[name]]
        print(f"{name:<16}{statistics.median(hot):>12.1f} ({min(hot):.1f}-{max(hot):.1f})"
              f"{statistics.median(cold_v):>14.1f} ({min(cold_v):.1f}-{max(cold_v):.1f}){res[name][0][2]:>10}")
    sys.exit(0)

res = {False: [], True: []}
for r in range(rounds):
    for on in ([False, True] if r % 2 == 0 else [True, False]):
        res[on].append(measure(on))

print(f"{'process_metrics':<16}{'us/scrape back to back':>26}{'us/scrape cold (1/s)':>26}{'body bytes':>12}")
for on in (False, True):
    hot = [h for h, _, _ in res[on]]
    cold_v = [c for _, c, _ in res[on]]
    print(f"{str(on).lower():<16}{statistics.median(hot):>12.1f} ({min(hot):.1f}-{max(hot):.1f})"
          f"{statistics.median(cold_v):>14.1f} ({min(cold_v):.1f}-{max(cold_v):.1f}){res[on][0][2]:>10}")
off = statistics.median(h for h, _, _ in res[False])
on_ = statistics.median(h for h, _, _ in res[True])
print(f"ratio on/off back to back: x{on_ / off:.2f}")
