#!/usr/bin/env bash
# Large replies on a kept-alive connection, and what clients that never read
# them hold.
#
# For each size (tmpfs volumes, each its own mount, in a private mount
# namespace), one connection scrapes COUNT times, EVERY seconds apart, as
# Prometheus's request (gzip) and as a plain one (the text in full): the
# first scrape's milliseconds and the median of the others, request written
# to last byte read, with the body's size and the server's CPU per scrape;
# then curl, plain and gzip, back to back on one connection.
#
# Then the stalled readers: kestrine at a descriptor limit of 128 and
# STALLED clients that each send PIPELINED plain requests and never read;
# what the kernel holds for them (the Send-Q of kestrine's side of every
# connection) and kestrine's resident memory, once it stops growing.
#
# Needs root. Not run by CI.
#
#   bench/large_replies.sh
#   SIZES="100 1000" COUNT=20 KESTRINE_BIN=build/src/kestrine bench/large_replies.sh
#
# Environment: SIZES, COUNT, EVERY, STALLED, PIPELINED, BUILD_DIR (default
# build-release), KESTRINE_BIN (a binary to measure instead of building one),
# KEEP=1 keeps the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES=${SIZES:-100 1000}
COUNT=${COUNT:-15}
EVERY=${EVERY:-0.2}
STALLED=${STALLED:-100}
PIPELINED=${PIPELINED:-64}
STALL_SIZE=${STALL_SIZE:-1000}
BUILD_DIR=${BUILD_DIR:-build-release}

die() { echo "large_replies.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root: the volumes are tmpfs mounts in private namespaces"

source bench/setup.sh
bench_install "cc:gcc libc6-dev" nsenter:util-linux ss:iproute2 curl:curl
bench_binary
bench_workdir large

cat >"$work/probe.c" <<'EOF'
#include "probe_common.h"

static int cmp(const void* a, const void* b) { return cmpDouble(a, b); }

/* COUNT scrapes on one kept-alive connection, EVERY seconds apart: the first
   one's milliseconds, the median of the others, the body size, and the
   server's CPU per scrape in microseconds (median). */
static int timed(int port, int pid, const char* kind, int count, double every) {
  char req[1024];
  int len = requestText(req, sizeof req, kind, "/metrics");
  int fd = connectLoopback(port);
  if (len < 0 || fd < 0) { fprintf(stderr, "probe: cannot connect to %d\n", port); return 1; }
  double* ms = calloc(count, sizeof *ms);
  double* cpu = calloc(count, sizeof *cpu);
  size_t body = 0;
  for (int i = 0; i < count; ++i) {
    if (i) usleep((useconds_t)(every * 1e6));
    double c0 = threadsCpuNs(pid), t0 = now(CLOCK_MONOTONIC);
    if (write(fd, req, len) != len || !readReply(fd, &body)) { fprintf(stderr, "probe: bad reply\n"); return 1; }
    ms[i] = (now(CLOCK_MONOTONIC) - t0) * 1e3;
    usleep(20000);
    cpu[i] = (threadsCpuNs(pid) - c0) / 1e3;
  }
  qsort(ms + 1, count - 1, sizeof *ms, cmp);
  qsort(cpu, count, sizeof *cpu, cmp);
  printf("%.2f %.2f %.2f %zu %.0f\n", ms[0], ms[1 + (count - 1) / 2], ms[count - 1], body, cpu[count / 2]);
  close(fd);
  return 0;
}

/* N connections that each send PIPELINED requests and never read; holds
   them until stdin closes. */
static int stall(int port, int n, int pipelined) {
  char one[1024];
  int len = requestText(one, sizeof one, "plain", "/metrics");
  char* all = malloc((size_t)len * pipelined);
  for (int i = 0; i < pipelined; ++i) memcpy(all + (size_t)i * len, one, len);
  int opened = 0;
  for (int i = 0; i < n; ++i) {
    int fd = connectLoopback(port);
    if (fd < 0) continue;
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    if (write(fd, all, (size_t)len * pipelined) > 0) ++opened;
  }
  printf("%d\n", opened);
  fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {}
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && !strcmp(argv[1], "freeport")) return freePort();
  if (argc >= 4 && !strcmp(argv[1], "mount")) return mountVolumes(argv[2], atoi(argv[3]));
  if (argc >= 7 && !strcmp(argv[1], "timed")) return timed(atoi(argv[2]), atoi(argv[3]), argv[4], atoi(argv[5]), atof(argv[6]));
  if (argc >= 5 && !strcmp(argv[1], "stall")) return stall(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  fprintf(stderr, "usage: probe freeport | mount DIR N | timed PORT PID KIND COUNT EVERY | stall PORT N PIPELINED\n");
  return 2;
}
EOF
cc -O2 -Wall -I bench -o "$work/probe" "$work/probe.c"
probe=$work/probe
mkdir -p /etc/tarsk-exporter

waitUp() {
  for _ in $(seq 400); do curl -fs -o /dev/null "http://127.0.0.1:$1/healthz" && return 0; sleep 0.05; done
  die "nothing answers on 127.0.0.1:$1"
}

printf '%-8s %-6s %10s %10s %10s %10s %10s\n' volumes kind first_ms median_ms max_ms body_B cpu_us
for n in $SIZES; do
  bench_namespace_with "$n" v
  bench_start_in kpid "$holder" "$work/kestrine"
  pids+=("$kpid")
  waitUp "$kport"
  for kind in plain prom; do
    read -r first median max body cpu < <("$probe" timed "$kport" "$kpid" $kind "$COUNT" "$EVERY")
    printf '%-8s %-6s %10s %10s %10s %10s %10s\n' "$n" "$kind" "$first" "$median" "$max" "$body" "$cpu"
  done
  # curl, one process and so one connection for all of them: a client that
  # reads as most do, not as fast as the probe; plain, then asking for gzip.
  urls=()
  for _ in $(seq "$COUNT"); do urls+=(-o /dev/null "http://127.0.0.1:$kport/metrics"); done
  for kind in curl curl-gz; do
    enc=(); [[ $kind == curl-gz ]] && enc=(-H "Accept-Encoding: gzip")
    curl -s "${enc[@]}" -w '%{time_total} %{size_download}\n' "${urls[@]}" >"$dir/curl.times"
    awk 'NR > 1 {printf "%.2f\n", $1 * 1e3}' "$dir/curl.times" | sort -g >"$dir/curl.after"
    first=$(awk 'NR == 1 {printf "%.2f", $1 * 1e3}' "$dir/curl.times")
    median=$(sed -n "$((($(wc -l <"$dir/curl.after") + 1) / 2))p" "$dir/curl.after")
    max=$(tail -1 "$dir/curl.after")
    body=$(awk 'NR == 1 {print $2}' "$dir/curl.times")
    printf '%-8s %-6s %10s %10s %10s %10s %10s\n' "$n" $kind "$first" "$median" "$max" "$body" -
  done
  kill "$kpid"
  bench_end_namespace
done

((STALLED > 0)) || exit 0
echo
echo "$STALLED clients sending $PIPELINED plain requests each and never reading, $STALL_SIZE volumes, descriptor limit 128:"
bench_namespace_with "$STALL_SIZE" v
bench_start_in kpid "$holder" /bin/sh -c "ulimit -n 128 && exec '$work/kestrine'"
pids+=("$kpid")
waitUp "$kport"
rss0=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$kpid/status")
coproc STALL { "$probe" stall "$kport" "$STALLED" "$PIPELINED"; }
read -r opened <&"${STALL[0]}"
# Until what is queued stops growing.
last=-1 queued=0
for _ in $(seq 60); do
  sleep 0.5
  queued=$(ss -Htn state established "( sport = :$kport )" | awk '{s += $2} END {print s + 0}')
  [[ $queued == "$last" ]] && break
  last=$queued
done
rss=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$kpid/status")
hwm=$(awk '$1 == "VmHWM:" {print $2}' "/proc/$kpid/status")
echo "  connections opened $opened; kernel send queues $((queued / 1024)) KiB in all;" \
  "kestrine resident $((rss0 / 1024)) MiB before, $((rss / 1024)) MiB with them (peak $((hwm / 1024)) MiB)"
exec {STALL[1]}>&-
kill "$kpid"
bench_end_namespace
