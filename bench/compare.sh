#!/usr/bin/env bash
# Side-by-side figures for kestrine, the reference node exporter and nginx,
# all on loopback: CPU per scrape, throughput and p99 latency under wrk,
# compression cost, RSS, and start-up to the first 200.
#
# Needs root (a private mount namespace holds the tmpfs volumes). Installs
# wrk, nginx-light and prometheus-node-exporter when missing. Not run by CI.
#
#   bench/compare.sh                       # 3 alternating rounds of 10 s runs
#   ROUNDS=5 DURATION=20s bench/compare.sh
#
# Environment: ROUNDS, DURATION (wrk -d), STARTS (start-up samples per
# program), BUILD_DIR (a build directory of its own, default build-release), KESTRINE_BIN (a binary to
# measure instead of building one, e.g. an older build for a before/after
# table), KEEP=1 keeps the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-10s}
STARTS=${STARTS:-15}
COLD=${COLD:-20}
BUILD_DIR=${BUILD_DIR:-build-release}
VOLUMES=10

die() { echo "compare.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root: the volumes are tmpfs mounts in a private mount namespace"

# --- tools, build, work directory --------------------------------------------
source bench/setup.sh
bench_install wrk:wrk nginx:nginx-light prometheus-node-exporter:prometheus-node-exporter cc:gcc
bench_binary
bench_workdir compare

# --- helper: trivial responder, start-up timer, statfs and encoding floor ---
cat >"$work/probe.c" <<'EOF'
#include "probe_common.h"

/* The floor for start-up: answers every connection with one fixed 200. */
static int responder(int port) {
  int fd = listenOn(port);
  if (fd < 0) return 1;
  static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n";
  char buf[4096];
  for (;;) {
    int c = accept(fd, NULL, NULL);
    if (c < 0) continue;
    if (read(c, buf, sizeof buf) > 0 && write(c, reply, sizeof reply - 1) < 0) {}
    close(c);
  }
}

/* 1 when a GET of `path` answers 200, 0 when refused or anything else. */
static int answers200(int port, const char* path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (connect(fd, (struct sockaddr*)&a, sizeof a)) { close(fd); return 0; }
  char req[512], buf[64];
  int n = snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", path);
  int ok = write(fd, req, n) == n;
  int got = 0;
  while (ok && got < 12) {
    ssize_t r = read(fd, buf + got, sizeof buf - got);
    if (r <= 0) break;
    got += r;
  }
  close(fd);
  return got >= 12 && memcmp(buf + 9, "200", 3) == 0;
}

/* Milliseconds from fork to the first 200 on `path`; the child is killed after. */
static int startup(int port, const char* path, char** argv) {
  double t0 = now(CLOCK_MONOTONIC);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execvp(argv[0], argv);
    _exit(127);
  }
  double limit = t0 + 10;
  int ok = 0;
  while (!(ok = answers200(port, path)) && now(CLOCK_MONOTONIC) < limit) {
    if (waitpid(pid, NULL, WNOHANG) == pid) { pid = -1; break; }
    usleep(100);
  }
  double t1 = now(CLOCK_MONOTONIC);
  if (pid > 0) { kill(pid, SIGKILL); waitpid(pid, NULL, 0); }
  if (!ok) { fprintf(stderr, "no 200 from %s\n", argv[0]); return 1; }
  printf("%.3f\n", (t1 - t0) * 1e3);
  return 0;
}

static char* putText(char* p, const char* s) {
  size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}

static char* putUint(char* p, unsigned long long v) {
  char tmp[24];
  int n = 0;
  do tmp[n++] = (char)('0' + v % 10); while (v /= 10);
  while (n) *p++ = tmp[--n];
  return p;
}

/* Not round-trip exact: the floor needs only the work and the size. */
static char* putValue(char* p, double v) {
  double ip = (double)(unsigned long long)v;
  p = putUint(p, (unsigned long long)v);
  if (v == ip) return p;
  *p++ = '.';
  return putUint(p, (unsigned long long)((v - ip) * 1e15));
}

/* What one scrape costs at the least: statfs of each path, and the body
   written with plain copies and integer conversion. Prints microseconds of
   CPU for each, and the body size. */
static int floorCost(int n, char** paths) {
  static const char* fam[7] = {"volume_bytes_free", "volume_bytes_total", "volume_bytes_used",
                               "volume_gigabytes_free", "volume_gigabytes_total", "volume_gigabytes_used",
                               "volume_percent_used"};
  enum { kIters = 20000 };
  struct statfs st[64];
  if (n > 64) n = 64;
  double t0 = now(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < kIters; ++i)
    for (int v = 0; v < n; ++v) statfs(paths[v], &st[v]);
  double t1 = now(CLOCK_PROCESS_CPUTIME_ID);
  static char body[1 << 16];
  char* p = body;
  for (int i = 0; i < kIters; ++i) {
    p = body;
    for (int f = 0; f < 7; ++f) {
      p = putText(putText(putText(p, "# HELP "), fam[f]), " Help text of the family.\n# TYPE ");
      p = putText(putText(p, fam[f]), " gauge\n");
      for (int v = 0; v < n; ++v) {
        double total = (double)st[v].f_blocks * st[v].f_bsize, free = (double)st[v].f_bavail * st[v].f_bsize;
        double val[7] = {free, total, total - free, free / 1073741824.0, total / 1073741824.0,
                         (total - free) / 1073741824.0, total > 0 ? (total - free) / total : 0};
        p = putText(putText(p, fam[f]), "{fstype=\"tmpfs\",name=\"vol");
        p = putUint(p, (unsigned)v);
        p = putText(putText(putText(p, "\",path=\""), paths[v]), "\"} ");
        p = putValue(p, val[f]);
        *p++ = '\n';
      }
    }
    __asm__ volatile("" : : "r"(body) : "memory");
  }
  double t2 = now(CLOCK_PROCESS_CPUTIME_ID);
  printf("%.2f %.2f %zu\n", (t1 - t0) * 1e6 / kIters, (t2 - t1) * 1e6 / kIters, (size_t)(p - body));
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "responder")) return responder(atoi(argv[2]));
  if (argc >= 2 && !strcmp(argv[1], "freeport")) return freePort();
  if (argc >= 5 && !strcmp(argv[1], "startup")) return startup(atoi(argv[2]), argv[3], argv + 4);
  if (argc >= 3 && !strcmp(argv[1], "floor")) return floorCost(argc - 2, argv + 2);
  if (argc >= 9 && !strcmp(argv[1], "scrape"))
    return scrapeServer(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5], atof(argv[6]), atoi(argv[7]), atof(argv[8]));
  fprintf(stderr, "usage: probe responder PORT | freeport | startup PORT PATH CMD... | floor PATH...\n");
  return 2;
}
EOF
cc -O2 -Wall -I bench -o "$work/probe" "$work/probe.c"
probe=$work/probe
# The design's own floor for a cold scrape (bench/design_floor.cpp).
g++ -O2 -std=c++20 -o "$work/design_floor" bench/design_floor.cpp -ldeflate -pthread
bench_uncache "$work/probe" "$work/design_floor"

# --- the private mount namespace with the volumes ------------------------------
mkdir -p "$work/etc" "$work/www" /etc/tarsk-exporter
kport=$("$probe" freeport); nport=$("$probe" freeport); xport=$("$probe" freeport); rport=$("$probe" freeport)
fport=$("$probe" freeport); lport=$("$probe" freeport)
{
  echo "log: {level: info, log_path: $work/kestrine.log}"
  echo "address: 127.0.0.1"
  echo "port: $kport"
  echo "monitor_volumes:"
  for i in $(seq 0 $((VOLUMES - 1))); do echo "  - {name: vol$i, path: $work/vol$i}"; done
} >"$work/etc/kestrine.yaml"
mounts="mount --bind $work/etc /etc/tarsk-exporter || exit 97"
for i in $(seq 0 $((VOLUMES - 1))); do
  mkdir -p "$work/vol$i"
  mounts+="; mount -t tmpfs -o size=$((i + 1))m vol$i $work/vol$i || exit 97"
done
# A private PID namespace too: the node exporter reads the mount table of
# PID 1, which then is this namespace's holder.
unshare -m -p -f --mount-proc --propagation private /bin/sh -c "$mounts; touch $work/ns-ready; exec sleep 100000" &
pids+=($!)
for _ in $(seq 100); do [[ -e $work/ns-ready ]] && break; sleep 0.05; done
[[ -e $work/ns-ready ]] || die "could not set up the namespace"
holder=$(pgrep -P "${pids[-1]}")
pids+=("$holder")  # killing it ends everything inside the namespace
inns() { nsenter -t "$holder" -m -p -- "$@"; }

# --- servers -----------------------------------------------------------------
# The request a Prometheus server sends (2.42, Debian 12's; as in probe_common.h).
promAccept="application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1"
promHeaders="Accept: $promAccept|Accept-Encoding: gzip|X-Prometheus-Scrape-Timeout-Seconds: 10"
waitFor() {  # port path
  for _ in $(seq 200); do
    curl -fs -o /dev/null "http://127.0.0.1:$1$2" && return 0
    sleep 0.05
  done
  die "nothing answers on 127.0.0.1:$1$2"
}

bench_start_in kpid "$holder" "$work/kestrine"
bench_start_in npid "$holder" prometheus-node-exporter --collector.disable-defaults --collector.filesystem --web.max-requests=0 \
  --web.listen-address="127.0.0.1:$nport"
volumePaths=$(for i in $(seq 0 $((VOLUMES - 1))); do echo "$work/vol$i"; done)
bench_start_in fpid "$holder" "$work/design_floor" "$fport" $volumePaths
bench_start_in lpid "$holder" "$work/design_floor" on-loop "$lport" $volumePaths
waitFor "$kport" /healthz
waitFor "$nport" /metrics
waitFor "$fport" /metrics
waitFor "$lport" /metrics

# nginx serves kestrine's own replies as static files of the same sizes;
# /prom is its reply to Prometheus's request (gzip), the floor for that one.
curl -fs "http://127.0.0.1:$kport/metrics" -o "$work/www/metrics"
curl -fs -H "Accept: $promAccept" -H "Accept-Encoding: gzip" "http://127.0.0.1:$kport/metrics" -o "$work/www/prom"
curl -fs "http://127.0.0.1:$kport/healthz" -o "$work/www/healthz"
curl -fs "http://127.0.0.1:$kport/" -o "$work/www/index.html"
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  default_type text/plain;
  client_body_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$xport;
    root $work/www;
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
xpid=$!; pids+=("$xpid")
waitFor "$xport" /metrics
sleep 1

nodeVolumes=$(curl -fs "http://127.0.0.1:$nport/metrics" | grep -c '^node_filesystem_size_bytes{' || true)
kbody=$(stat -c %s "$work/www/metrics")
nbody=$(curl -fs "http://127.0.0.1:$nport/metrics" | wc -c)

rssKiB() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
declare -A pidOf=([k]=$kpid [n]=$npid [x]=$xpid [f]=$fpid [l]=$lpid) portOf=([k]=$kport [n]=$nport [x]=$xport [f]=$fport [l]=$lport)
declare -A R  # "server.figure" -> values of every round, blank-separated
for s in k n x; do R[$s.rss_idle]=$(rssKiB "${pidOf[$s]}" VmRSS); done

cpuTicks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
tck=$(getconf CLK_TCK)

# One wrk run: records req/s, p99 (ms) and server CPU per request (us).
# wrk cannot tell a 404 from a 200 in its figures, so other statuses abort.
run() {  # server name threads conns path [headers, separated by |]
  local s=$1 name=$2 t=$3 c=$4 path=$5 hdr=${6:-} out before after reqs h
  local args=(-t"$t" -c"$c" -d"$DURATION" --latency)
  if [[ -n $hdr ]]; then
    IFS='|' read -ra hs <<<"$hdr"
    for h in "${hs[@]}"; do args+=(-H "$h"); done
  fi
  before=$(cpuTicks "${pidOf[$s]}")
  out=$(wrk "${args[@]}" "http://127.0.0.1:${portOf[$s]}$path")
  after=$(cpuTicks "${pidOf[$s]}")
  if grep -q 'Non-2xx' <<<"$out"; then die "$s $path: non-2xx replies: $(grep Non-2xx <<<"$out")"; fi
  reqs=$(awk '/requests in/ {print $1}' <<<"$out")
  R[$s.$name.rps]+=" $(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  R[$s.$name.p99]+=" $(awk '$1 == "99%" {v = $2; u = v; sub(/[a-z]+$/, "", v); sub(/^[0-9.]+/, "", u);
                              print (u == "us" ? v / 1000 : u == "s" ? v * 1000 : u == "m" ? v * 60000 : v)}' <<<"$out")"
  R[$s.$name.cpu]+=" $(awk -v a="$after" -v b="$before" -v n="$reqs" -v t="$tck" 'BEGIN {print (a - b) / t * 1e6 / n}')"
  echo "  $s $name: $(awk '/Requests\/sec/ {print $2}' <<<"$out") req/s" >&2
}

# The node exporter has no health route: its landing page stands in for both.
scenarios=(
  "p1    1 1  /metrics  k n x prom"
  "m1    1 1  /metrics  k n x"
  "gz1   1 1  /metrics  k n   gzip"
  "zs1   1 1  /metrics  k     zstd"
  "m50   2 50 /metrics  k n x"
  "h50   2 50 /healthz  k n x"
  "r50   2 50 /         k n x"
)
for round in $(seq "$ROUNDS"); do
  echo "round $round of $ROUNDS" >&2
  for line in "${scenarios[@]}"; do
    read -r name t c path servers <<<"$line"
    enc=""; [[ $servers == *gzip ]] && enc=gzip; [[ $servers == *zstd ]] && enc=zstd; [[ $servers == *prom ]] && enc=prom
    servers=${servers%gzip}; servers=${servers%zstd}; servers=${servers%prom}
    list=($servers)
    # Alternate who goes first, so drift in the machine's load spreads evenly.
    for i in "${!list[@]}"; do
      s=${list[$(((i + round) % ${#list[@]}))]}
      p=$path; [[ $s == n && $path != /metrics ]] && p=/
      hdr=${enc:+Accept-Encoding: $enc}
      if [[ $enc == prom ]]; then hdr=$promHeaders; [[ $s == x ]] && p=/prom; fi
      run "$s" "$name" "$t" "$c" "$p" "$hdr"
    done
  done
done
for s in k n x; do R[$s.rss_peak]=$(rssKiB "${pidOf[$s]}" VmHWM); done

# Cold: one request a second on a kept-alive connection, as a real server
# scrapes: kestrine and the node exporter given Prometheus's request,
# kestrine the plain one too, nginx its gzip reply as a static file, and
# the design's floor (bench/design_floor.cpp) with its pool and on its loop.
# Side by side, a sixth of a second apart so that they do not overlap.
if ((COLD > 0)); then
  echo "cold: $COLD requests a second apart" >&2
  i=0; cold=()
  for sk in k:prom:/metrics k:plain:/metrics n:prom:/metrics x:plain:/prom f:prom:/metrics l:prom:/metrics; do
    IFS=: read -r s kind path <<<"$sk"
    (sleep "$(awk "BEGIN {print $i / 6}")"; "$probe" scrape "${portOf[$s]}" "${pidOf[$s]}" "$kind" "$path" 0 "$COLD" 1 \
      >"$work/cold.$s.$kind") &
    cold+=($!)
    i=$((i + 1))
  done
  wait "${cold[@]}"
  for f in "$work"/cold.*; do
    read -r _ _ cmed cmin cmax <"$f"
    R[${f#"$work/"}]="$cmed $cmin $cmax"
  done
fi

# Start-up: each program started afresh inside the namespace, alternating.
kill -9 "$kpid" "$npid" 2>/dev/null || true
for _ in $(seq 100); do { kill -0 "$kpid_ns" || kill -0 "$npid_ns"; } 2>/dev/null || break; sleep 0.05; done
sleep 0.2
for i in $(seq "$STARTS"); do
  R[k.start]+=" $(inns "$probe" startup "$kport" /healthz "$work/kestrine")"
  R[n.start]+=" $(inns "$probe" startup "$nport" / prometheus-node-exporter --collector.disable-defaults \
    --collector.filesystem --web.max-requests=0 --web.listen-address="127.0.0.1:$nport")"
  R[c.start]+=" $(inns "$probe" startup "$rport" /healthz "$probe" responder "$rport")"
done

read -r statfsUs encodeUs floorBody < <(inns "$probe" floor $(for i in $(seq 0 $((VOLUMES - 1))); do echo "$work/vol$i"; done))

# --- table ---------------------------------------------------------------------
med() { tr ' ' '\n' <<<"$1" | awk 'NF' | sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
calc() { awk "BEGIN {print $*}"; }
fmt() { awk -v v="$1" -v d="${2:-0}" 'BEGIN {if (v == "nan" || v == "") print "-"; else printf "%." d "f", v}'; }

kcpu=$(med "${R[k.m1.cpu]}"); ncpu=$(med "${R[n.m1.cpu]}"); xcpu=$(med "${R[x.m1.cpu]}")
floorCpu=$(calc "$xcpu + $statfsUs + $encodeUs")
kgz=$(calc "$(med "${R[k.gz1.cpu]}") - $kcpu"); ngz=$(calc "$(med "${R[n.gz1.cpu]}") - $ncpu")
kzs=$(calc "$(med "${R[k.zs1.cpu]}") - $kcpu")

# row: figure, kestrine, node exporter, floor, ratio text, target check (1/0)
rows=()
row() { rows+=("$1|$2|$3|$4|$5|$6"); }
ok() { awk "BEGIN {print ($*) ? \"yes\" : \"NO\"}"; }

kp=$(med "${R[k.p1.cpu]}"); np=$(med "${R[n.p1.cpu]}"); xp=$(med "${R[x.p1.cpu]}")
row "Prometheus's request: CPU per scrape, 1 conn (us)" "$(fmt "$kp" 1)" "$(fmt "$np" 1)" \
  "nginx $(fmt "$xp" 1) (static $(stat -c %s "$work/www/prom") B)" \
  "nginx x$(fmt "$(calc "$kp / $xp")" 2), node /$(fmt "$(calc "$np / $kp")" 1)" "$(ok "$np >= 15 * $kp")"
if ((COLD > 0)); then
  cold() { read -r a lo hi <<<"${R[$1]}"; printf '%.0f (%.0f-%.0f)' "$a" "$lo" "$hi"; }
  kc=${R[cold.k.prom]%% *}; nc=${R[cold.n.prom]%% *}; xc=${R[cold.x.plain]%% *}
  row "cold, 1/s: Prometheus's request (us)" "$(cold cold.k.prom)" "$(cold cold.n.prom)" \
    "nginx $(cold cold.x.plain) (static, same size)" \
    "nginx x$(fmt "$(calc "$kc / $xc")" 2), node /$(fmt "$(calc "$nc / $kc")" 1)" \
    "$(ok "$kc <= 1.5 * $xc && $nc >= 8 * $kc")"
  fc=${R[cold.f.prom]%% *}
  row "cold, 1/s: the design's floor (us)" "-" "-" "design_floor $(cold cold.f.prom)" \
    "nginx x$(fmt "$(calc "$fc / $xc")" 2), kestrine x$(fmt "$(calc "$kc / $fc")" 2)" ""
  lc=${R[cold.l.prom]%% *}
  row "cold, 1/s: the same on the loop (us)" "-" "-" "design_floor on-loop $(cold cold.l.prom)" \
    "nginx x$(fmt "$(calc "$lc / $xc")" 2)" ""
  row "cold, 1/s: plain request (us)" "$(cold cold.k.plain)" "-" "" "" ""
fi
row "CPU per /metrics scrape, 1 conn (us)" "$(fmt "$kcpu" 1)" "$(fmt "$ncpu" 1)" \
  "$(fmt "$floorCpu" 1) (nginx $(fmt "$xcpu" 1) + statfs $(fmt "$statfsUs" 1) + encode $(fmt "$encodeUs" 1))" \
  "floor x$(fmt "$(calc "$kcpu / $floorCpu")" 2), node /$(fmt "$(calc "$ncpu / $kcpu")" 1)" \
  "$(ok "$kcpu <= 1.2 * $floorCpu && $ncpu >= 12 * $kcpu")"
row "/metrics req/s, 1 conn" "$(fmt "$(med "${R[k.m1.rps]}")")" "$(fmt "$(med "${R[n.m1.rps]}")")" \
  "nginx $(fmt "$(med "${R[x.m1.rps]}")")" "" ""
km50=$(med "${R[k.m50.rps]}"); nm50=$(med "${R[n.m50.rps]}"); xm50=$(med "${R[x.m50.rps]}")
row "/metrics req/s, 2 threads, 50 conns" "$(fmt "$km50")" "$(fmt "$nm50")" "nginx $(fmt "$xm50")" \
  "nginx x$(fmt "$(calc "$km50 / $xm50")" 2), node x$(fmt "$(calc "$km50 / $nm50")" 1)" \
  "$(ok "$km50 >= 0.6 * $xm50 && $km50 >= 15 * $nm50")"
kp99=$(med "${R[k.m50.p99]}"); xp99=$(med "${R[x.m50.p99]}")
row "/metrics p99 latency, 50 conns (ms)" "$(fmt "$kp99" 2)" "$(fmt "$(med "${R[n.m50.p99]}")" 2)" \
  "nginx $(fmt "$xp99" 2)" "nginx x$(fmt "$(calc "$kp99 / $xp99")" 2)" "$(ok "$kp99 <= 1.5 * $xp99")"
row "gzip: extra CPU per scrape (us)" "$(fmt "$kgz" 1)" "$(fmt "$ngz" 1)" "" "" "$(ok "$kgz <= 15")"
row "zstd: extra CPU per scrape (us)" "$(fmt "$kzs" 1)" "-" "" "" "$(ok "$kzs <= 15")"
for h in h50:/healthz r50:/; do
  n=${h%%:*}; label=${h#*:}
  kv=$(med "${R[k.$n.rps]}"); xv=$(med "${R[x.$n.rps]}")
  row "$label req/s, 50 conns" "$(fmt "$kv")" "$(fmt "$(med "${R[n.$n.rps]}")") (/)" "nginx $(fmt "$xv")" \
    "nginx x$(fmt "$(calc "$kv / $xv")" 2)" "$(ok "$kv >= 0.9 * $xv")"
done
mb() { fmt "$(calc "$1 / 1024")" 1; }
row "RSS idle (MB)" "$(mb "${R[k.rss_idle]}")" "$(mb "${R[n.rss_idle]}")" "nginx $(mb "${R[x.rss_idle]}")" "" \
  "$(ok "${R[k.rss_idle]} <= 4096")"
row "RSS peak, after the 50-conn runs (MB)" "$(mb "${R[k.rss_peak]}")" "$(mb "${R[n.rss_peak]}")" \
  "nginx $(mb "${R[x.rss_peak]}")" "" "$(ok "${R[k.rss_peak]} <= 8192")"
ks=$(med "${R[k.start]}"); cs=$(med "${R[c.start]}")
row "start-up to first 200 (ms)" "$(fmt "$ks" 1)" "$(fmt "$(med "${R[n.start]}")" 1)" "C responder $(fmt "$cs" 1)" \
  "floor x$(fmt "$(calc "$ks / $cs")" 2)" "$(ok "$ks <= 1.5 * $cs")"

echo
echo "kestrine vs node exporter vs floor: $VOLUMES tmpfs volumes (node exporter reports $nodeVolumes file systems)," \
  "/metrics body $kbody B (node exporter $nbody B), gzip reply to Prometheus's request $(stat -c %s "$work/www/prom") B, wrk -d$DURATION, medians of $ROUNDS alternating rounds," \
  "start-up median of $STARTS"
printf '%s\n' "${rows[@]}" | awk -F'|' '
  BEGIN {printf "| %-38s | %-9s | %-13s | %-52s | %-28s | %-6s |\n", "figure", "kestrine", "node exporter", "floor", "ratio", "target"
         printf "|%s|%s|%s|%s|%s|%s|\n", "----------------------------------------", "-----------", "---------------",
                "------------------------------------------------------", "------------------------------", "--------"}
  {printf "| %-38s | %-9s | %-13s | %-52s | %-28s | %-6s |\n", $1, $2, $3, $4, $5, $6}'
