#!/usr/bin/env python3
"""CPU per /metrics scrape at 10 tmpfs volumes, as the server's threads
count it (/proc/PID/task/*/schedstat): without and with the scraper's
timeout header (X-Prometheus-Scrape-Timeout-Seconds), and with
volume_details on, back to back on one kept-alive connection and cold (one
scrape a second, every scrape on a fresh connection as after an idle
interval).

The header gives the reply a deadline, which the event loop watches while
the worker makes the calls; the reference is the same scrape without it
(target: at most 10 % above). volume_details adds four gauges and volume_error per volume; the
reference is the seven gauges (target: at most 0.3 us per volume beyond the
call itself).

Needs root (tmpfs mounts in a private mount namespace). Rounds alternate
the configurations; the table gives medians and ranges. `volume_collect_bench` (BM_ScrapeDeadline,
BM_ScrapeVolumes/*details*) measures the same in one process, steadier on
a busy machine.

  KESTRINE_BIN=build/src/kestrine bench/scrape_deadline.py
  ROUNDS=5 SCRAPES=3000 COLD=10 bench/scrape_deadline.py
"""

import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("KESTRINE_BIN", "build/src/kestrine")
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SCRAPES = int(os.environ.get("SCRAPES", "2000"))
COLD = int(os.environ.get("COLD", "8"))
VOLUMES = int(os.environ.get("VOLUMES", "10"))
HEADER = {"X-Prometheus-Scrape-Timeout-Seconds": "10"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


class Server:
    def __init__(self, work, details):
        self.dir = os.path.join(work, "details" if details else "plain")
        os.makedirs(os.path.join(self.dir, "etc"))
        self.port = free_port()
        vols = "".join(f"  - {{name: v{i}, path: {self.dir}/v{i}}}\n" for i in range(VOLUMES))
        with open(os.path.join(self.dir, "etc/kestrine.yaml"), "w") as f:
            f.write(f"volume_details: {'true' if details else 'false'}\n"
                    f"log:\n  log_path: {self.dir}/exporter.log\n  level: error\n"
                    f"port: {self.port}\nmonitor_volumes:\n{vols}")
        mounts = " && ".join(f"mkdir -p {self.dir}/v{i} && mount -t tmpfs -o size={64 * (i + 1)}k v {self.dir}/v{i}"
                             for i in range(VOLUMES))
        script = (f"mkdir -p /etc/tarsk-exporter && mount --bind {self.dir}/etc /etc/tarsk-exporter && {mounts} "
                  f"&& exec {os.path.abspath(BIN)}")
        self.proc = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.1).close()
                return
            except OSError:
                time.sleep(0.01)
        raise SystemExit("kestrine did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def back_to_back(server, headers):
    conn = http.client.HTTPConnection("127.0.0.1", server.port)
    for _ in range(50):  # warm
        conn.request("GET", "/metrics", headers=headers)
        conn.getresponse().read()
    before = cpu_ns(server.proc.pid)
    for _ in range(SCRAPES):
        conn.request("GET", "/metrics", headers=headers)
        r = conn.getresponse()
        r.read()
        assert r.status == 200
    used = cpu_ns(server.proc.pid) - before
    conn.close()
    return used / SCRAPES / 1000


def cold(server, headers):
    used = 0
    for _ in range(COLD):
        time.sleep(1)
        conn = http.client.HTTPConnection("127.0.0.1", server.port)
        before = cpu_ns(server.proc.pid)
        conn.request("GET", "/metrics", headers=headers)
        conn.getresponse().read()
        used += cpu_ns(server.proc.pid) - before
        conn.close()
    return used / COLD / 1000


def main():
    if os.geteuid() != 0:
        raise SystemExit("run as root: the volumes are tmpfs mounts in a private namespace")
    work = tempfile.mkdtemp(prefix="kestrine-deadline-")
    servers = {False: Server(work, False), True: Server(work, True)}
    configs = [("seven gauges, no header", False, {}), ("seven gauges, header", False, HEADER),
               ("details, no header", True, {}), ("details, header", True, HEADER)]
    results = {(name, mode): [] for name, _, _ in configs for mode in ("back to back", "cold")}
    try:
        for r in range(ROUNDS):
            for name, details, headers in configs if r % 2 == 0 else reversed(configs):
                results[(name, "back to back")].append(back_to_back(servers[details], headers))
            for name, details, headers in configs if r % 2 == 0 else reversed(configs):
                results[(name, "cold")].append(cold(servers[details], headers))
    finally:
        for s in servers.values():
            s.stop()
        shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in results.items()}
    print(f"CPU per scrape, {VOLUMES} tmpfs volumes, {ROUNDS} rounds (median, range), us")
    for mode in ("back to back", "cold"):
        print(f"\n{mode}:")
        for name, _, _ in configs:
            v = results[(name, mode)]
            print(f"  {name:26s} {med[(name, mode)]:8.1f}   ({min(v):.1f} - {max(v):.1f})")
        for details in ("seven gauges", "details"):
            ratio = med[(f"{details}, header", mode)] / med[(f"{details}, no header", mode)]
            print(f"  header / no header, {details}: {ratio:.3f} (target <= 1.10)")
        extra = (med[("details, no header", mode)] - med[("seven gauges, no header", mode)]) / VOLUMES
        print(f"  details, extra per volume: {extra:.2f} us (reference: the seven gauges)")


if __name__ == "__main__":
    sys.exit(main())
