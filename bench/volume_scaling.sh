#!/usr/bin/env bash
# CPU per /metrics scrape as the volume list grows: kestrine beside the
# Prometheus node exporter (its filesystem collector only) at 10, 100 and
# 1,000 tmpfs volumes, with the bare cost of one statfs of those volumes
# timed by a C loop in the same run.
#
# Each size gets its own private mount and PID namespace holding exactly that
# many tmpfs mounts, so the node exporter (which reads the mount table of
# PID 1) sees the same volumes kestrine is configured with. Both servers are
# scraped with sequential requests on one kept-alive connection; CPU comes
# from /proc/PID/stat (user + system ticks over the requests served).
#
# Needs root. Installs prometheus-node-exporter and a C compiler when
# missing. Not run by CI.
#
#   bench/volume_scaling.sh
#   SIZES="10 100 1000 5000" ROUNDS=5 bench/volume_scaling.sh
#
# Then kestrine alone at 10, 1,000 and 10,000 volumes: start-up to the first
# 200 on /healthz (fork to answer, median), and resident memory idle and
# after a second of scrapes.
#
# Environment: SIZES (volume counts, ascending), MEMORY_SIZES, STARTS
# (start-ups per size), ROUNDS (alternating rounds
# per size; the table shows medians), DURATION (seconds of scraping per
# server and round), BUILD_DIR (default build-release),
# KESTRINE_BIN (a binary to measure instead of building one), KEEP=1 keeps
# the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES=${SIZES:-10 100 1000}
MEMORY_SIZES=${MEMORY_SIZES:-10 1000 10000}
STARTS=${STARTS:-5}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-2}
BUILD_DIR=${BUILD_DIR:-build-release}

die() { echo "volume_scaling.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root: the volumes are tmpfs mounts in private namespaces"

# --- tools, build, work directory --------------------------------------------
source bench/setup.sh
bench_install prometheus-node-exporter:prometheus-node-exporter "cc:gcc libc6-dev" nsenter:util-linux
bench_binary
bench_workdir scaling

# --- helper: mounts, a keep-alive scraper, the bare statfs loop --------------
cat >"$work/probe.c" <<'EOF'
#include "probe_common.h"

/* DIR/vol0 .. DIR/vol(N-1), each a small tmpfs of its own. */
static int mountVolumes(const char* dir, int n) {
  char path[4096];
  for (int i = 0; i < n; ++i) {
    snprintf(path, sizeof path, "%s/vol%d", dir, i);
    mkdir(path, 0755);
    char opts[32];
    snprintf(opts, sizeof opts, "size=%dk", 64 * (1 + i % 64));
    if (mount("vol", path, "tmpfs", 0, opts)) { perror(path); return 1; }
  }
  return 0;
}

/* Microseconds of CPU for one statfs, averaged over calls on DIR/vol0.. */
static int bareStatfs(const char* dir, int n) {
  char** paths = calloc(n, sizeof *paths);
  for (int i = 0; i < n; ++i) {
    paths[i] = malloc(4096);
    snprintf(paths[i], 4096, "%s/vol%d", dir, i);
  }
  struct statfs st;
  long calls = 0;
  for (int v = 0; v < n; ++v) statfs(paths[v], &st);  /* warm the dentry cache */
  double t0 = now(CLOCK_PROCESS_CPUTIME_ID);
  do {
    for (int v = 0; v < n; ++v) statfs(paths[v], &st);
    calls += n;
  } while (now(CLOCK_PROCESS_CPUTIME_ID) - t0 < 0.5);
  double t1 = now(CLOCK_PROCESS_CPUTIME_ID);
  printf("%.4f\n", (t1 - t0) * 1e6 / calls);
  return 0;
}

/* Buffered reads from one connection. */
static char rbuf[1 << 16];
static size_t rpos, rlen;
static int fd = -1;

static int fill(void) {
  if (rpos < rlen) return 1;
  ssize_t r = read(fd, rbuf, sizeof rbuf);
  if (r <= 0) return 0;
  rpos = 0;
  rlen = (size_t)r;
  return 1;
}

/* One line without its CR LF; 0 at end of stream. */
static int readLine(char* out, size_t cap) {
  size_t n = 0;
  for (;;) {
    if (!fill()) return 0;
    char c = rbuf[rpos++];
    if (c == '\n') break;
    if (n + 1 < cap) out[n++] = c;
  }
  if (n > 0 && out[n - 1] == '\r') --n;
  out[n] = 0;
  return 1;
}

static int skip(size_t n, size_t* total) {
  while (n > 0) {
    if (!fill()) return 0;
    size_t take = rlen - rpos < n ? rlen - rpos : n;
    rpos += take;
    n -= take;
    *total += take;
  }
  return 1;
}

/* Reads one reply; its body size in *body. 1 on a 200, 0 otherwise. */
static int readReply(size_t* body) {
  char line[8192];
  long length = -1;
  int chunked = 0, ok;
  if (!readLine(line, sizeof line)) return 0;
  ok = strncmp(line, "HTTP/1.1 200", 12) == 0;
  while (readLine(line, sizeof line) && line[0]) {
    if (!strncasecmp(line, "Content-Length:", 15)) length = atol(line + 15);
    if (!strncasecmp(line, "Transfer-Encoding:", 18) && strcasestr(line, "chunked")) chunked = 1;
  }
  *body = 0;
  if (chunked) {
    for (;;) {
      if (!readLine(line, sizeof line)) return 0;
      size_t n = strtoul(line, NULL, 16);
      if (n == 0) {
        while (readLine(line, sizeof line) && line[0]) {}
        break;
      }
      if (!skip(n, body) || !readLine(line, sizeof line)) return 0;
    }
  } else if (length >= 0 && !skip((size_t)length, body)) {
    return 0;
  }
  return ok;
}

/* Sequential GETs of PATH on one kept-alive connection for SECONDS; prints
   the number of replies and the size of the last body. */
static int scrape(int port, const char* path, double seconds) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (connect(fd, (struct sockaddr*)&a, sizeof a)) { perror("connect"); return 1; }
  char req[512];
  int len = snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: probe\r\n\r\n", path);
  long count = 0;
  size_t body = 0;
  double end = now(CLOCK_MONOTONIC) + seconds;
  do {
    if (write(fd, req, len) != len) { perror("write"); return 1; }
    if (!readReply(&body)) { fprintf(stderr, "probe: a reply that is not 200 or cut short\n"); return 1; }
    ++count;
  } while (now(CLOCK_MONOTONIC) < end);
  printf("%ld %zu\n", count, body);
  return 0;
}

/* 1 when a GET of PATH on a new connection answers 200. */
static int get(int port, const char* path) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (connect(fd, (struct sockaddr*)&a, sizeof a)) { close(fd); return 0; }
  char req[512];
  int len = snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", path);
  size_t body;
  rpos = rlen = 0;
  int ok = write(fd, req, len) == len && readReply(&body);
  close(fd);
  return ok;
}

/* Milliseconds from fork to the first 200 on PATH, and of the child's CPU
   until then; the child is killed after. */
static int startup(int port, const char* path, char** argv) {
  double t0 = now(CLOCK_MONOTONIC);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    execv(argv[0], argv);
    _exit(127);
  }
  int ok = 0;
  while (!(ok = get(port, path)) && now(CLOCK_MONOTONIC) < t0 + 30) {
    if (waitpid(pid, NULL, WNOHANG) == pid) { pid = -1; break; }
    usleep(100);
  }
  double t1 = now(CLOCK_MONOTONIC);
  /* CPU spent getting there: on a busy machine the wall time says little. */
  double cpu = 0;
  char statPath[64], stat[1024];
  snprintf(statPath, sizeof statPath, "/proc/%d/stat", (int)pid);
  FILE* f = pid > 0 ? fopen(statPath, "r") : NULL;
  if (f && fgets(stat, sizeof stat, f)) {
    unsigned long user = 0, sys = 0;
    const char* rest = strrchr(stat, ')');
    if (rest && sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &sys) == 2)
      cpu = (user + sys) * 1e3 / sysconf(_SC_CLK_TCK);
  }
  if (f) fclose(f);
  if (pid > 0) { kill(pid, SIGKILL); waitpid(pid, NULL, 0); }
  if (!ok) { fprintf(stderr, "probe: no 200 from %s\n", argv[0]); return 1; }
  printf("%.2f %.0f\n", (t1 - t0) * 1e3, cpu);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && !strcmp(argv[1], "freeport")) return freePort();
  if (argc >= 4 && !strcmp(argv[1], "mount")) return mountVolumes(argv[2], atoi(argv[3]));
  if (argc >= 4 && !strcmp(argv[1], "statfs")) return bareStatfs(argv[2], atoi(argv[3]));
  if (argc >= 5 && !strcmp(argv[1], "scrape")) return scrape(atoi(argv[2]), argv[3], atof(argv[4]));
  if (argc >= 4 && !strcmp(argv[1], "get")) return !get(atoi(argv[2]), argv[3]);
  if (argc >= 5 && !strcmp(argv[1], "startup")) return startup(atoi(argv[2]), argv[3], argv + 4);
  fprintf(stderr, "usage: probe freeport | mount DIR N | statfs DIR N | scrape PORT PATH SECONDS | get PORT PATH"
                  " | startup PORT PATH CMD...\n");
  return 2;
}
EOF
cc -O2 -Wall -I bench -o "$work/probe" "$work/probe.c"
probe=$work/probe

rssKiB() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
cpuTicks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
tck=$(getconf CLK_TCK)
mkdir -p /etc/tarsk-exporter

# Starts a program inside namespace holder $2 and sets variable $1 to its PID.
# nsenter forks to enter the PID namespace, so the program is its child.
startIn() {
  local var=$1 holder=$2 ns child=""
  shift 2
  nsenter -t "$holder" -m -p -- "$@" >"$work/$var.out" 2>&1 &
  ns=$!
  disown "$ns"  # ended with its namespace; no job report then
  pids+=("$ns")
  for _ in $(seq 300); do
    child=$(pgrep -P "$ns" || true)
    [[ -n $child ]] && break
    sleep 0.01
  done
  [[ -n $child ]] || die "could not start $1"
  printf -v "$var" %s "$child"
}

# Waits until PORT answers PATH with 200, then scrapes a little to warm up.
warm() {
  for _ in $(seq 400); do
    "$probe" scrape "$1" "$2" 0.2 >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  die "nothing answers 200 on 127.0.0.1:$1$2"
}

# Scrapes PID's PORT for DURATION seconds; prints CPU us per scrape and the body size.
measure() {
  local pid=$1 port=$2 before after out
  before=$(cpuTicks "$pid")
  out=$("$probe" scrape "$port" /metrics "$DURATION") || die "scraping port $port failed"
  after=$(cpuTicks "$pid")
  read -r count body <<<"$out"
  awk -v a="$after" -v b="$before" -v n="$count" -v t="$tck" -v s="$body" \
    'BEGIN {printf "%.2f %d %d\n", (a - b) / t * 1e6 / n, s, n}'
}

med() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# A private mount and PID namespace holding volumes vol0..vol(N-1) under
# $dir, with a volume list naming them bound over /etc/tarsk-exporter. Sets
# dir, kport, holder and holderParent.
namespaceWith() {
  local n=$1
  dir=$work/$2$n
  mkdir -p "$dir/etc"
  kport=$("$probe" freeport)
  {
    echo "log: {level: info, log_path: $dir/kestrine.log}"
    echo "address: 127.0.0.1"
    echo "port: $kport"
    echo "monitor_volumes:"
    for i in $(seq 0 $((n - 1))); do echo "  - {name: vol$i, path: $dir/vol$i}"; done
  } >"$dir/etc/kestrine.yaml"
  unshare -m -p -f --mount-proc --propagation private /bin/sh -c \
    "'$probe' mount '$dir' $n && mount --bind '$dir/etc' /etc/tarsk-exporter && touch '$dir/ready' && exec sleep 100000" \
    2>"$dir/namespace.err" &
  holderParent=$!
  pids+=("$holderParent")
  for _ in $(seq 1200); do [[ -e $dir/ready ]] && break; sleep 0.05; done
  [[ -e $dir/ready ]] || die "could not set up the namespace for $n volumes: $(cat "$dir/namespace.err")"
  holder=$(pgrep -P "$holderParent")
  pids+=("$holder")  # killing it ends everything inside the namespace
}

endNamespace() {
  kill -9 "$holder" 2>/dev/null || true
  wait "$holderParent" 2>/dev/null || true
  sleep 0.2
}

declare -A K N S KB NB
for n in $SIZES; do
  echo "$n volumes" >&2
  namespaceWith "$n" n
  nport=$("$probe" freeport)

  startIn kpid "$holder" "$work/kestrine"
  startIn npid "$holder" prometheus-node-exporter --collector.disable-defaults --collector.filesystem \
    --web.max-requests=0 --web.listen-address="127.0.0.1:$nport"
  pids+=("$kpid" "$npid")
  warm "$kport" /metrics
  warm "$nport" /metrics

  # Both must report exactly the configured volumes.
  kseen=$(curl -fs "http://127.0.0.1:$kport/metrics" | grep -c "^volume_bytes_total{fstype=\"tmpfs\"" || true)
  nseen=$(curl -fs "http://127.0.0.1:$nport/metrics" | grep -c "^node_filesystem_size_bytes{.*mountpoint=\"$dir/vol" || true)
  [[ $kseen == "$n" ]] || die "kestrine reports $kseen tmpfs volumes, not $n"
  [[ $nseen == "$n" ]] || die "the node exporter reports $nseen of the $n volumes"

  # Alternate the three measurements, so that drift in the machine's load
  # spreads over all of them; keep the median of each.
  ks=(); ns=(); ss=()
  for round in $(seq "$ROUNDS"); do
    read -r kcpu KB[$n] kcount < <(measure "$kpid" "$kport")
    read -r ncpu NB[$n] ncount < <(measure "$npid" "$nport")
    scpu=$(nsenter -t "$holder" -m -p -- "$probe" statfs "$dir" "$n")
    ks+=("$kcpu"); ns+=("$ncpu"); ss+=("$scpu")
    echo "  round $round: kestrine $kcpu us ($kcount scrapes), node exporter $ncpu us ($ncount scrapes), statfs $scpu us" >&2
  done
  K[$n]=$(med "${ks[@]}"); N[$n]=$(med "${ns[@]}"); S[$n]=$(med "${ss[@]}")
  endNamespace
done

# --- memory and start-up of kestrine by number of volumes --------------------
declare -A START STARTCPU RSS0 RSS1 HWM
for n in $MEMORY_SIZES; do
  echo "$n volumes: start-up and memory" >&2
  namespaceWith "$n" m
  starts=(); startCpu=()
  for _ in $(seq "$STARTS"); do
    read -r wall cpu < <(nsenter -t "$holder" -m -p -- "$probe" startup "$kport" /healthz "$work/kestrine")
    starts+=("$wall"); startCpu+=("$cpu")
  done
  START[$n]=$(med "${starts[@]}"); STARTCPU[$n]=$(med "${startCpu[@]}")
  startIn kpid "$holder" "$work/kestrine"
  pids+=("$kpid")
  for _ in $(seq 400); do "$probe" get "$kport" /healthz >/dev/null 2>&1 && break; sleep 0.01; done
  RSS0[$n]=$(rssKiB "$kpid" VmRSS)
  "$probe" scrape "$kport" /metrics 1 >/dev/null || die "scraping $n volumes failed"
  RSS1[$n]=$(rssKiB "$kpid" VmRSS); HWM[$n]=$(rssKiB "$kpid" VmHWM)
  endNamespace
done

# --- table ---------------------------------------------------------------------
calc() { awk "BEGIN {print $*}"; }
ok() { awk "BEGIN {print ($*) ? \"yes\" : \"NO\"}"; }
sizes=($SIZES)
first=${sizes[0]}; last=${sizes[-1]}

echo
echo "CPU per /metrics scrape, sequential requests on one kept-alive connection," \
  "medians of $ROUNDS alternating rounds of $DURATION s per server and size"
printf '| %-7s | %-23s | %-24s | %-6s | %-10s | %-23s |\n' volumes "kestrine CPU per scrape" "node exporter" ratio "bare statfs" "body (kestrine / node)"
printf '|%s|%s|%s|%s|%s|%s|\n' ---------  -------------------------  -------------------------- -------- ------------ -------------------------
all10=1
for n in $SIZES; do
  ratio=$(calc "${N[$n]} / ${K[$n]}")
  printf '| %7s | %20.1f us | %21.1f us | %5.1fx | %7.3f us | %10s / %10s |\n' \
    "$n" "${K[$n]}" "${N[$n]}" "$ratio" "${S[$n]}" "${KB[$n]}" "${NB[$n]}"
  [[ $(ok "$ratio >= 10") == yes ]] || all10=0
done
echo
if ((${#sizes[@]} > 1)); then
  perVolume=$(calc "(${K[$last]} - ${K[$first]}) / ($last - $first)")
  nodePerVolume=$(calc "(${N[$last]} - ${N[$first]}) / ($last - $first)")
  budget=$(calc "${S[$last]} + 0.5")
  printf 'CPU per extra volume (%s to %s): kestrine %.3f us, node exporter %.3f us; bare statfs %.3f us\n' \
    "$first" "$last" "$perVolume" "$nodePerVolume" "${S[$last]}"
  printf 'target: kestrine per extra volume <= bare statfs + 0.5 us (%.3f us): %s\n' "$budget" "$(ok "$perVolume <= $budget")"
fi
printf 'target: at least 10x less CPU per scrape than the node exporter at every size: %s\n' \
  "$( ((all10)) && echo yes || echo NO)"

echo
echo "kestrine alone: start-up (fork to the first 200 on /healthz, and the CPU it took; medians of $STARTS)" \
  "and resident memory"
printf '| %-7s | %-10s | %-14s | %-14s | %-24s | %-14s |\n' volumes start-up "start-up CPU" "RSS idle" \
  "RSS after 1 s of scrapes" "peak RSS"
printf '|%s|%s|%s|%s|%s|%s|\n' --------- ------------ ---------------- ---------------- -------------------------- \
  ----------------
for n in $MEMORY_SIZES; do
  # CPU is counted in clock ticks: below one tick it reads 0.
  cpuText=$(awk -v c="${STARTCPU[$n]}" -v t="$tck" 'BEGIN {printf (c > 0 ? "%.0f ms" : "< %.0f ms"), (c > 0 ? c : 1000 / t)}')
  printf '| %7s | %7.1f ms | %14s | %11.1f MB | %21.1f MB | %11.1f MB |\n' "$n" "${START[$n]}" "$cpuText" \
    "$(calc "${RSS0[$n]} / 1024")" "$(calc "${RSS1[$n]} / 1024")" "$(calc "${HWM[$n]} / 1024")"
done
msizes=($MEMORY_SIZES)
if ((${#msizes[@]} > 1)); then
  a=${msizes[0]}; b=${msizes[-1]}
  printf 'memory per configured volume (%s to %s): %.0f bytes idle, %.0f bytes after scrapes\n' "$a" "$b" \
    "$(calc "(${RSS0[$b]} - ${RSS0[$a]}) * 1024 / ($b - $a)")" "$(calc "(${RSS1[$b]} - ${RSS1[$a]}) * 1024 / ($b - $a)")"
fi
