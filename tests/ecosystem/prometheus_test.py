#!/usr/bin/python3
"""kestrine against real Prometheus tools, on loopback only.

  prometheus_test.py --binary KESTRINE --scripts SCRIPTS_DIR MODE

MODE text:     a Prometheus server of its own scrapes kestrine every second
               over the text format;
MODE protobuf: the same with --enable-feature=native-histograms, which makes
               Prometheus ask for the delimited protobuf format first;
MODE clients:  `promtool check metrics` and the Python client's text parser
               read the exposition.
MODE tls:      kestrine with a web-configuration file (TLS, a client
               certificate required and verified, basic auth); Prometheus
               scrapes it with the right CA, certificate and password, and,
               in jobs that must fail, with a wrong password, a foreign CA
               and no client certificate.
MODE hang:     a fourth volume on a FUSE file system whose statfs hangs
               (--slow-fs); Prometheus, with scrape_timeout 2s, gets every
               scrape in time: the healthy volumes with their values, the
               hung one as failed.

kestrine runs in a private mount namespace with tmpfs volumes, so the
expected values are exact. Exits 77 (skipped) when a needed tool is missing.
"""

import argparse
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from http.client import HTTPConnection
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SKIP = 77
GIB = 2.0**-30
FAMILIES = {
    "volume_bytes_total": "Total number of bytes in the volume",
    "volume_bytes_used": "Number of bytes used in the volume",
    "volume_bytes_free": "Number of bytes free in the volume",
    "volume_gigabytes_total": "Total storage capacity in gigabytes",
    "volume_gigabytes_used": "Number of gigabytes used in the volume",
    "volume_gigabytes_free": "Number of gigabytes free in the volume",
    "volume_percent_used": "Percentage of volume used",
}
# A label value that needs every escape of the text format and is not ASCII.
ODD_NAME = 'odd "quoted" back\\slash\nsecond line \u00fc'
PROTOBUF = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited"


class Skip(Exception):
    pass


def fail(message):
    raise AssertionError(message)


def die_with_parent():
    """Run in the child: a driver that dies abruptly takes its servers along."""
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.2)
    fail(f"timed out after {timeout}s waiting for {what}")


def yaml_quote(text):
    return json.dumps(text)  # a JSON string is a valid double-quoted YAML scalar


class Kestrine:
    """The real binary with three volumes: two tmpfs mounts and a missing path."""

    def __init__(self, binary, scripts, tmp, web_config=None, slow_fs=None):
        self.tmp = tmp
        self.port = free_port()
        etc = os.path.join(tmp, "etc")
        os.makedirs(etc)
        os.makedirs(os.path.join(tmp, "varlog"))
        self.volumes = [
            ("small", os.path.join(tmp, "vol", "small")),
            (ODD_NAME, os.path.join(tmp, "vol", "odd")),
            ("gone", os.path.join(tmp, "vol", "missing")),
        ]
        if slow_fs:
            self.volumes.append(("hung", os.path.join(tmp, "vol", "hung")))
        lines = [
            "log:",
            "  level: info",
            f"  log_path: {tmp}/kestrine.log",
            "address: 127.0.0.1",
            f"port: {self.port}",
            "monitor_volumes:",
        ]
        for name, path in self.volumes:
            lines += [f"  - name: {yaml_quote(name)}", f"    path: {path}"]
        if web_config:
            web = os.path.join(tmp, "web.yml")
            with open(web, "w", encoding="utf-8") as f:
                f.write(web_config)
            lines.append(f"web_config_file: {web}")
        with open(os.path.join(etc, "kestrine.yaml"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

        small, odd = self.volumes[0][1], self.volumes[1][1]
        self.stats_file = os.path.join(tmp, "statfs.txt")
        self.fs_state = os.path.join(tmp, "fs-state")
        hang = ""
        if slow_fs:
            # Mounted before kestrine starts; it ends itself after two minutes.
            hung = self.volumes[3][1]
            hang = (f"mkdir -p {hung} {self.fs_state} && ({slow_fs} {hung} {self.fs_state} 120 &) && i=0 && "
                    f"while [ ! -e {self.fs_state}/ready ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done && "
                    f"[ -e {self.fs_state}/ready ] && ")
        setup = hang + (
            f"mkdir -p {small} {odd} && "
            f"mount -t tmpfs -o size=4m kestrine-small {small} && "
            f"mount -t tmpfs -o size=12m kestrine-odd {odd} && "
            f"dd if=/dev/zero of={small}/fill bs=64k count=10 status=none && "
            f"dd if=/dev/zero of={odd}/fill bs=64k count=3 status=none && "
            f"stat -f -c '%n %t %b %a %s' {small} {odd} > {self.stats_file}"
        )
        self.out = open(os.path.join(tmp, "kestrine.out"), "wb")
        self.proc = subprocess.Popen(
            [os.path.join(scripts, "with-volume-list.sh"), etc, "--varlog", os.path.join(tmp, "varlog"),
             "--setup", setup, "--", binary],
            cwd=tmp, stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT,
            preexec_fn=die_with_parent)

        def listening():
            if self.proc.poll() is not None:
                fail(f"kestrine exited with {self.proc.returncode}: {self.output()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False

        wait_until("kestrine to listen", listening, 15)

    def output(self):
        with open(os.path.join(self.tmp, "kestrine.out"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def expected(self):
        """(name, path) -> (fstype, {family: value}) computed from statfs."""
        stats = {}
        with open(self.stats_file, encoding="utf-8") as f:
            for line in f:
                path, ftype, blocks, avail, bsize = line.split()
                if ftype != "1021994":
                    fail(f"{path} is not a tmpfs: {line!r}")
                stats[path] = (int(blocks), int(avail), int(bsize))
        result = {}
        for name, path in self.volumes:
            if path in stats:
                blocks, avail, bsize = stats[path]
                total, free, used = float(blocks * bsize), float(avail * bsize), float((blocks - avail) * bsize)
                ratio, fstype = used / total, "tmpfs"
            else:
                total = free = used = 0.0
                ratio, fstype = math.nan, "unknown"
            result[(name, path)] = (fstype, {
                "volume_bytes_total": total, "volume_bytes_used": used, "volume_bytes_free": free,
                "volume_gigabytes_total": total * GIB, "volume_gigabytes_used": used * GIB,
                "volume_gigabytes_free": free * GIB, "volume_percent_used": ratio,
            })
        return result

    def get(self, path, headers=None):
        conn = HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("GET", path, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def statfs_calls(self):
        try:
            return os.path.getsize(os.path.join(self.fs_state, "calls"))
        except OSError:
            return 0

    def stop(self):
        if os.path.isdir(self.fs_state):
            open(os.path.join(self.fs_state, "release"), "w").close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        try:
            with open(os.path.join(self.fs_state, "ready"), encoding="utf-8") as f:
                os.kill(int(f.read()), signal.SIGKILL)
        except (OSError, ValueError):
            pass


class RecordingProxy:
    """Forwards scrapes to kestrine unchanged and notes what was negotiated."""

    def __init__(self, target_port):
        self.exchanges = []
        lock = threading.Lock()
        exchanges = self.exchanges

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                conn = HTTPConnection("127.0.0.1", target_port, timeout=10)
                try:
                    headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
                    conn.request("GET", self.path, headers=headers)
                    resp = conn.getresponse()
                    body = resp.read()
                    with lock:
                        exchanges.append((self.headers.get("Accept", ""), resp.getheader("Content-Type", "")))
                    self.send_response(resp.status)
                    for k, v in resp.getheaders():
                        if k.lower() not in ("transfer-encoding", "connection", "content-length"):
                            self.send_header(k, v)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                finally:
                    conn.close()

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Prometheus:
    def __init__(self, tmp, targets, protobuf, extra=None):
        """`extra` maps a job to more of its configuration, indented as a job's keys."""
        self.port = free_port()
        self.tmp = tmp
        config = os.path.join(tmp, "prometheus.yml")
        extra = extra or {}
        jobs = "".join(
            f"  - job_name: {job}\n{extra.get(job, '')}    static_configs:\n      - targets: ['127.0.0.1:{port}']\n"
            for job, port in targets.items())
        with open(config, "w", encoding="utf-8") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
                    "scrape_configs:\n" + jobs)
        args = ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp}/tsdb",
                f"--web.listen-address=127.0.0.1:{self.port}", "--log.level=warn"]
        if protobuf:
            args.append("--enable-feature=native-histograms")
        self.log = open(os.path.join(tmp, "prometheus.log"), "wb")
        self.proc = subprocess.Popen(args, cwd=tmp, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, preexec_fn=die_with_parent)

        def ready():
            if self.proc.poll() is not None:
                fail(f"prometheus exited with {self.proc.returncode}: {self.output()}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=2) as r:
                    return r.status == 200
            except OSError:
                return False

        wait_until("prometheus to be ready", ready, 60)

    def output(self):
        with open(os.path.join(self.tmp, "prometheus.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def query(self, expr):
        url = f"http://127.0.0.1:{self.port}/api/v1/query?" + urllib.parse.urlencode({"query": expr})
        with urllib.request.urlopen(url, timeout=5) as r:
            reply = json.load(r)
        if reply.get("status") != "success":
            fail(f"query {expr!r} failed: {reply}")
        return reply["data"]["result"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def same_value(got, want):
    return (math.isnan(got) and math.isnan(want)) or got == want


def check_ingested(prom, kestrine, jobs, down=()):
    """Every series of `jobs` is in; the jobs in `down` fail every scrape."""
    expected = kestrine.expected()
    want_count = len(FAMILIES) * len(expected) * len(jobs)

    def all_series():
        found = prom.query('{__name__=~"volume_.+"}')
        return found if len(found) >= want_count else None

    series = wait_until(f"{want_count} volume series in prometheus", all_series, 30)
    seen = set()
    for s in series:
        labels, value = s["metric"], float(s["value"][1])
        if set(labels) != {"__name__", "instance", "job", "name", "path", "fstype"}:
            fail(f"unexpected label names: {labels}")
        family, key = labels["__name__"], (labels["name"], labels["path"])
        if family not in FAMILIES or key not in expected or labels["job"] not in jobs:
            fail(f"unexpected series: {labels}")
        fstype, values = expected[key]
        if labels["fstype"] != fstype:
            fail(f"{labels}: fstype {labels['fstype']!r}, want {fstype!r}")
        if not same_value(value, values[family]):
            fail(f"{labels}: value {s['value'][1]}, want {values[family]!r}")
        seen.add((labels["job"], family, key))
    if len(seen) != want_count:
        fail(f"{len(seen)} distinct series, want {want_count}: {sorted(seen)}")

    def every_job():
        found = prom.query("up")
        return found if {s["metric"]["job"] for s in found} == set(jobs) | set(down) else None

    ups = wait_until("an up series for every job", every_job, 15)
    for s in ups:
        if s["value"][1] != ("0" if s["metric"]["job"] in down else "1"):
            fail(f"target {'up' if s['metric']['job'] in down else 'down'}: {s}")
    for s in prom.query("scrape_samples_scraped"):
        if s["metric"]["job"] in down:
            continue
        if int(s["value"][1]) != len(FAMILIES) * len(expected):
            fail(f"samples per scrape: {s}")


def run_prometheus(args, tmp, protobuf):
    if shutil.which("prometheus") is None:
        raise Skip("prometheus is not installed (scripts/install-deps.sh installs Debian's package when it can)")
    kestrine = Kestrine(args.binary, args.scripts, tmp)
    proxy = prom = None
    try:
        proxy = RecordingProxy(kestrine.port)
        prom = Prometheus(tmp, {"kestrine": kestrine.port, "recorded": proxy.port}, protobuf)
        check_ingested(prom, kestrine, {"kestrine", "recorded"})
        if not proxy.exchanges:
            fail("no scrape went through the recording proxy")
        for accept, content_type in proxy.exchanges:
            asked_protobuf = accept.startswith("application/vnd.google.protobuf")
            if asked_protobuf != protobuf:
                fail(f"prometheus sent Accept: {accept}")
            want = PROTOBUF if protobuf else "text/plain; version=0.0.4; charset=utf-8"
            if not content_type.startswith(want):
                fail(f"Accept: {accept} was answered with Content-Type: {content_type}")
    except AssertionError:
        if prom:
            print("--- prometheus log\n" + prom.output(), file=sys.stderr)
        print("--- kestrine output\n" + kestrine.output(), file=sys.stderr)
        raise
    finally:
        if prom:
            prom.stop()
        if proxy:
            proxy.stop()
        kestrine.stop()
    print(f"prometheus ingested every volume series over {'protobuf' if protobuf else 'text'}")


def run_hang(args, tmp):
    if shutil.which("prometheus") is None:
        raise Skip("prometheus is not installed (scripts/install-deps.sh installs Debian's package when it can)")
    if not args.slow_fs or not os.path.exists(args.slow_fs) or not os.path.exists("/dev/fuse"):
        raise Skip("needs the hanging FUSE file system (built with libfuse3) and /dev/fuse")
    kestrine = Kestrine(args.binary, args.scripts, tmp, slow_fs=args.slow_fs)
    prom = None
    try:
        prom = Prometheus(tmp, {"kestrine": kestrine.port}, False,
                          extra={"kestrine": "    scrape_interval: 3s\n    scrape_timeout: 2s\n"})
        # The hung volume reads as a failed one, as a missing path does.
        check_ingested(prom, kestrine, {"kestrine"})

        def scrapes():
            found = prom.query('count_over_time(up{job="kestrine"}[1m])')
            return found if found and float(found[0]["value"][1]) >= 4 else None

        wait_until("four scrapes during the hang", scrapes, 30)
        up = float(prom.query('min_over_time(up{job="kestrine"}[1m])')[0]["value"][1])
        longest = float(prom.query('max_over_time(scrape_duration_seconds{job="kestrine"}[1m])')[0]["value"][1])
        if up != 1:
            fail("a scrape failed during the hang")
        if longest >= 2:
            fail(f"a scrape took {longest}s")
        if kestrine.statfs_calls() != 1:
            fail(f"{kestrine.statfs_calls()} statfs calls on the hung volume, want 1")
    except AssertionError:
        if prom:
            print("--- prometheus log\n" + prom.output(), file=sys.stderr)
        print("--- kestrine output\n" + kestrine.output(), file=sys.stderr)
        raise
    finally:
        if prom:
            prom.stop()
        kestrine.stop()
    print(f"prometheus ingested the healthy volumes during a hang; longest scrape {longest:.3f} s")


# bcrypt (cost 4) of "s3cret".
HASH = "$2b$04$ZHaqi.SEwZKZABVFXh6VbOn7U56UMq7gIeok..PhO9Zr./gA8SojC"


def make_pair(tmp, name, cn, ca=None):
    """A P-256 key and certificate for 127.0.0.1: self-signed, or signed by the pair `ca`."""
    key, crt = os.path.join(tmp, name + ".key"), os.path.join(tmp, name + ".crt")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True, timeout=30)
    run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    if ca is None:
        run("req", "-x509", "-new", "-key", key, "-subj", f"/CN={cn}", "-days", "2", "-out", crt,
            "-addext", "subjectAltName=IP:127.0.0.1")
    else:
        csr = os.path.join(tmp, name + ".csr")
        run("req", "-new", "-key", key, "-subj", f"/CN={cn}", "-out", csr)
        run("x509", "-req", "-in", csr, "-CA", os.path.join(tmp, ca + ".crt"), "-CAkey",
            os.path.join(tmp, ca + ".key"), "-CAcreateserial", "-days", "2", "-out", crt)
    return crt, key


def run_tls(args, tmp):
    if shutil.which("prometheus") is None or shutil.which("openssl") is None:
        raise Skip("prometheus or openssl is not installed")
    server_crt, server_key = make_pair(tmp, "server", "kestrine")
    ca_crt, _ = make_pair(tmp, "ca", "scrapers")
    client_crt, client_key = make_pair(tmp, "client", "prometheus", ca="ca")
    foreign_crt, _ = make_pair(tmp, "foreign", "stranger")
    web = (f"tls_server_config:\n  cert_file: {server_crt}\n  key_file: {server_key}\n"
           f"  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: {ca_crt}\n"
           f"basic_auth_users:\n  prometheus: '{HASH}'\n")
    kestrine = Kestrine(args.binary, args.scripts, tmp, web_config=web)

    def job(ca=server_crt, cert=True, password="s3cret"):
        lines = ["    scheme: https", "    tls_config:", f"      ca_file: {ca}"]
        if cert:
            lines += [f"      cert_file: {client_crt}", f"      key_file: {client_key}"]
        lines += ["    basic_auth:", "      username: prometheus", f"      password: {password}"]
        return "\n".join(lines) + "\n"

    extra = {"kestrine": job(), "wrong_password": job(password="wrong"), "foreign_ca": job(ca=foreign_crt),
             "no_client_cert": job(cert=False)}
    prom = None
    try:
        prom = Prometheus(tmp, {j: kestrine.port for j in extra}, False, extra)
        check_ingested(prom, kestrine, {"kestrine"}, down={"wrong_password", "foreign_ca", "no_client_cert"})
    except AssertionError:
        if prom:
            print("--- prometheus log\n" + prom.output(), file=sys.stderr)
        print("--- kestrine output\n" + kestrine.output(), file=sys.stderr)
        raise
    finally:
        if prom:
            prom.stop()
        kestrine.stop()
    print("prometheus ingested every volume series over TLS with a client certificate and basic auth")


# What `promtool check metrics` says about the fixed metric names; any other
# remark (a parse error above all) fails the test.
LINT_ALLOWED = [
    r'volume_(bytes|gigabytes)_total non-counter metrics should not have "_total" suffix',
    r'volume_gigabytes_(total|used|free) use base unit "bytes" instead of "gigabytes"',
]


def run_clients(args, tmp):
    promtool = shutil.which("promtool")
    if promtool is None:
        raise Skip("promtool is not installed (Debian's prometheus package)")
    try:
        from prometheus_client.parser import text_string_to_metric_families
    except ImportError:
        raise Skip("Debian's python3-prometheus-client is not installed")

    kestrine = Kestrine(args.binary, args.scripts, tmp)
    try:
        status, headers, body = kestrine.get("/metrics")
        expected = kestrine.expected()
    finally:
        kestrine.stop()
    if status != 200 or not headers.get("Content-Type", "").startswith("text/plain; version=0.0.4"):
        fail(f"/metrics answered {status} {headers}")

    lint = subprocess.run([promtool, "check", "metrics"], input=body, capture_output=True, timeout=30)
    remarks = [line.strip() for line in (lint.stdout + lint.stderr).decode().splitlines() if line.strip()]
    unexpected = [r for r in remarks if not any(re.fullmatch(p, r) for p in LINT_ALLOWED)]
    if unexpected:
        fail(f"promtool check metrics (status {lint.returncode}) reported: {unexpected}")
    if lint.returncode not in (0, 3):
        fail(f"promtool check metrics exited {lint.returncode}: {remarks}")

    families = {f.name: f for f in text_string_to_metric_families(body.decode("utf-8"))}
    if set(families) != set(FAMILIES):
        fail(f"python client parsed families {sorted(families)}")
    for name, family in families.items():
        if family.type != "gauge" or family.documentation != FAMILIES[name]:
            fail(f"{name}: type {family.type!r}, help {family.documentation!r}")
        got = {}
        for sample in family.samples:
            if sample.name != name or set(sample.labels) != {"name", "path", "fstype"}:
                fail(f"{name}: unexpected sample {sample}")
            got[(sample.labels["name"], sample.labels["path"])] = (sample.labels["fstype"], sample.value)
        if set(got) != set(expected):
            fail(f"{name}: volumes {sorted(got)}, want {sorted(expected)}")
        for key, (fstype, value) in got.items():
            want_fstype, values = expected[key]
            if fstype != want_fstype or not same_value(value, values[name]):
                fail(f"{name}{key}: {fstype} {value}, want {want_fstype} {values[name]}")
    print(f"promtool accepted the exposition ({len(remarks)} naming remarks); the python client read it")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--scripts", required=True)
    parser.add_argument("--slow-fs", help="the hanging FUSE file system (mode hang)")
    parser.add_argument("mode", choices=["text", "protobuf", "clients", "tls", "hang"])
    args = parser.parse_args()
    args.binary, args.scripts = os.path.abspath(args.binary), os.path.abspath(args.scripts)
    # The waits above add up to about two minutes at most; this is the
    # backstop, raised in the main thread so that every server is stopped.
    def overdue(*_):
        raise AssertionError("gave up after 240 s")

    signal.signal(signal.SIGALRM, overdue)
    signal.alarm(240)
    try:
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            raise Skip("needs root and unshare to run kestrine in a private mount namespace")
        tmp = tempfile.mkdtemp(prefix="kestrine-eco-")
        try:
            if args.mode == "clients":
                run_clients(args, tmp)
            elif args.mode == "tls":
                run_tls(args, tmp)
            elif args.mode == "hang":
                run_hang(args, tmp)
            else:
                run_prometheus(args, tmp, args.mode == "protobuf")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    except Skip as e:
        print(f"SKIPPED: {e}")
        return SKIP
    except AssertionError as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
