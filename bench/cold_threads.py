#!/usr/bin/env python3
"""Cold scrapes, binary against binary, thread by thread.

One request a second on a kept-alive connection, as a Prometheus server
scrapes, at 10 tmpfs volumes. For each binary: the CPU per scrape of the
whole process (every thread's schedstat, over the second that follows each
request, so that work after the reply counts too), and per thread its CPU,
its voluntary and involuntary context switches per scrape. The binaries
alternate within each round so that drift in the machine's load spreads
evenly; the summary gives medians and quartiles over every round.

Where compare.sh says how far a cold scrape is from nginx's, this says
which thread spends it and how often each is woken: on a small VM a thread
that has slept costs tens of microseconds to wake.

Needs root (tmpfs mounts in a private mount namespace). Not run by CI.

  bench/cold_threads.py OLD_BINARY NEW_BINARY
  ROUNDS=3 SCRAPES=15 REQUEST=plain PATH_=/healthz bench/cold_threads.py build-release/src/kestrine

REQUEST: prometheus (default: its Accept, gzip and timeout header), gzip
(Prometheus's Accept and gzip, no timeout header) or plain (no Accept, no
compression).
"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("ROUNDS", "2"))
# Megabytes the client writes before each request, so that the caches hold
# none of the server's lines, as on a host where other programs run between
# two scrapes; 0 leaves them as the idle second left them.
THRASH_MB = int(os.environ.get("THRASH_MB", "0"))
SCRAPES = int(os.environ.get("SCRAPES", "15"))
REQUEST = os.environ.get("REQUEST", "prometheus")
PATH = os.environ.get("PATH_", "/metrics")
VOLUMES = 10

ACCEPT = ("application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
          "text/plain;version=0.0.4;q=0.5,*/*;q=0.1")
HEADERS = {
    "prometheus": [("Accept", ACCEPT), ("Accept-Encoding", "gzip"), ("X-Prometheus-Scrape-Timeout-Seconds", "10")],
    "gzip": [("Accept", ACCEPT), ("Accept-Encoding", "gzip")],
    "plain": [],
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def threads(pid):
    """tid -> (CPU us, voluntary switches, involuntary switches)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1000
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                st = dict(line.split(":", 1) for line in f.read().splitlines())
            out[tid] = (cpu, int(st["voluntary_ctxt_switches"]), int(st["nonvoluntary_ctxt_switches"]))
        except OSError:
            pass  # a thread that ended meanwhile
    return out


def uncache(path):
    """Writes the file out and drops it from the page cache, so that it runs
    from pages read back as an installed binary's are: run straight from the
    pages that wrote it, a binary costs ~250 us more per cold scrape here."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def request_bytes():
    lines = [f"GET {PATH} HTTP/1.1", "Host: 127.0.0.1", "User-Agent: Prometheus/2.42.0"]
    lines += [f"{k}: {v}" for k, v in HEADERS[REQUEST]]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


THRASH = bytearray(THRASH_MB << 20)
THRASH_LINES = bytes(len(range(0, len(THRASH), 64)))


def exchange(conn, req):
    if THRASH_MB:
        THRASH[::64] = THRASH_LINES  # a byte of every cache line
    conn.sendall(req)
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            raise SystemExit("the server closed the connection")
        buf += chunk
    head, _, body = buf.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length"))
    while len(body) < length:
        body += conn.recv(65536)


def main():
    bins = sys.argv[1:]
    if not bins or os.geteuid() != 0:
        raise SystemExit(__doc__)
    work = tempfile.mkdtemp(prefix="kestrine-cold-")
    port = free_port()
    os.makedirs(f"{work}/etc")
    with open(f"{work}/etc/kestrine.yaml", "w") as f:
        f.write(f"log: {{level: error, log_path: {work}/k.log}}\naddress: 127.0.0.1\nport: {port}\nmonitor_volumes:\n")
        f.writelines(f"  - {{name: vol{i}, path: {work}/vol{i}}}\n" for i in range(VOLUMES))
    mounts = f"mkdir -p /etc/tarsk-exporter && mount --bind {work}/etc /etc/tarsk-exporter"
    for i in range(VOLUMES):
        os.makedirs(f"{work}/vol{i}")
        mounts += f" && mount -t tmpfs -o size={i + 1}m vol{i} {work}/vol{i}"
    holder = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                               f"{mounts} && touch {work}/ready && exec sleep 100000"])
    try:
        for _ in range(200):
            if os.path.exists(f"{work}/ready"):
                break
            time.sleep(0.05)
        req = request_bytes()
        totals = {b: [] for b in bins}
        for r in range(ROUNDS):
            for b in bins:
                uncache(b)
                proc = subprocess.Popen(["nsenter", "-t", str(holder.pid), "-m", "--", os.path.abspath(b)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    for _ in range(200):
                        try:
                            conn = socket.create_connection(("127.0.0.1", port))
                            break
                        except OSError:
                            time.sleep(0.05)
                    else:
                        raise SystemExit(f"{b}: nothing answers on port {port}")
                    exchange(conn, req)  # the threads exist before the count starts
                    time.sleep(1)
                    first = threads(proc.pid)
                    before = sum(t[0] for t in first.values())
                    for _ in range(SCRAPES):
                        exchange(conn, req)
                        time.sleep(1)
                        now = sum(t[0] for t in threads(proc.pid).values())
                        totals[b].append(now - before)
                        before = now
                    last = threads(proc.pid)
                    conn.close()
                    per = []
                    for tid in sorted(last, key=int):
                        c0, v0, i0 = first.get(tid, (0, 0, 0))
                        c1, v1, i1 = last[tid]
                        if c1 - c0 > 0:
                            per.append(f"{tid}: {(c1 - c0) / SCRAPES:.0f} us, {(v1 - v0) / SCRAPES:.1f}+"
                                       f"{(i1 - i0) / SCRAPES:.1f} switches")
                    print(f"round {r + 1} {b}: " + "; ".join(per), flush=True)
                finally:
                    proc.terminate()
                    proc.wait()
        print(f"\ncold, one {REQUEST} request to {PATH} a second, {VOLUMES} volumes, {ROUNDS} rounds of {SCRAPES}:")
        print("per thread above: CPU per scrape, voluntary+involuntary context switches per scrape")
        for b in bins:
            v = totals[b]
            q = statistics.quantiles(v, n=4)
            print(f"  {b}: median {statistics.median(v):.0f} us per scrape (quartiles {q[0]:.0f}-{q[2]:.0f}), mean {statistics.mean(v):.0f}")
    finally:
        holder.terminate()
        holder.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
