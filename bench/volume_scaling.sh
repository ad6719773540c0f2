#!/usr/bin/env bash
# CPU per /metrics scrape as the volume list grows: kestrine beside the
# Prometheus node exporter (its filesystem collector only) at 10, 100 and
# 1,000 tmpfs volumes, with the bare cost of one statfs of those volumes and
# of zlib's default level alone on kestrine's body, timed by C loops in the
# same run.
#
# Each size gets its own private mount and PID namespace holding exactly that
# many tmpfs mounts, so the node exporter (which reads the mount table of
# PID 1) sees the same volumes kestrine is configured with. The first figure
# is Prometheus's own request (its Accept header and Accept-Encoding: gzip),
# the plain (identity) one beside it; the node exporter gets Prometheus's.
# Back to back: sequential requests on one kept-alive connection. Cold: one
# request a second on a kept-alive connection, as a real server scrapes.
# CPU comes from every thread's /proc/PID/task/TID/schedstat.
#
# Needs root. Installs prometheus-node-exporter and a C compiler when
# missing. Not run by CI.
#
#   bench/volume_scaling.sh
#   SIZES="10 100 1000 5000" ROUNDS=5 bench/volume_scaling.sh
#   BASELINE_BIN=/path/to/older/kestrine bench/volume_scaling.sh   # before and after, side by side
#
# Then kestrine alone at 10, 1,000 and 10,000 volumes: start-up to the first
# 200 on /healthz (fork to answer, median), and resident memory idle and
# after a second of Prometheus's requests.
#
# Environment: SIZES (volume counts, ascending), MEMORY_SIZES, STARTS
# (start-ups per size), ROUNDS (alternating rounds per size; the table shows
# medians), DURATION (seconds of scraping per server and round), COLD (cold
# scrapes per server and size, 0 for none), BUILD_DIR (default
# build-release), KESTRINE_BIN (a binary to measure instead of building one),
# BASELINE_BIN (another build measured beside it in the same namespaces),
# KEEP=1 keeps the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES=${SIZES:-10 100 1000}
MEMORY_SIZES=${MEMORY_SIZES:-10 1000 10000}
STARTS=${STARTS:-5}
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-2}
COLD=${COLD:-20}
BUILD_DIR=${BUILD_DIR:-build-release}

die() { echo "volume_scaling.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root: the volumes are tmpfs mounts in private namespaces"

# --- tools, build, work directory --------------------------------------------
source bench/setup.sh
bench_install prometheus-node-exporter:prometheus-node-exporter "cc:gcc libc6-dev" nsenter:util-linux
bench_binary
bench_workdir scaling
base=""
if [[ -n ${BASELINE_BIN:-} ]]; then
  strip -o "$work/baseline" "$BASELINE_BIN"
  bench_uncache "$work/baseline"
  base=$work/baseline
fi

# --- helper: mounts, a keep-alive scraper, the bare statfs loop --------------
cat >"$work/probe.c" <<'EOF'
#include "probe_common.h"
#include <zlib.h>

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

/* 1 when a GET of PATH on a new connection answers 200. */
static int get(int port, const char* path) {
  int fd = connectLoopback(port);
  if (fd < 0) return 0;
  char req[512];
  int len = snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", path);
  size_t body;
  int ok = write(fd, req, len) == len && readReply(fd, &body);
  close(fd);
  return ok;
}

/* zlib's default level alone on FILE, in a fresh stream as a server would
   reuse one: microseconds of CPU per compression back to back, then the
   median of 20 after evicting the caches, and the compressed size. */
static int zlib6(const char* file) {
  FILE* f = fopen(file, "rb");
  if (!f) { perror(file); return 1; }
  static char in[64 << 20];
  size_t n = fread(in, 1, sizeof in, f);
  fclose(f);
  size_t cap = compressBound(n) + 64;
  char* out = malloc(cap);
  z_stream zs = {0};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  size_t size = 0;
#define ONE()                                                                                \
  do {                                                                                       \
    deflateReset(&zs);                                                                       \
    zs.next_in = (Bytef*)in, zs.avail_in = n, zs.next_out = (Bytef*)out, zs.avail_out = cap; \
    deflate(&zs, Z_FINISH);                                                                  \
    size = zs.total_out;                                                                     \
  } while (0)
  long iters = 0;
  double t0 = now(CLOCK_PROCESS_CPUTIME_ID);
  do { ONE(); ++iters; } while (now(CLOCK_PROCESS_CPUTIME_ID) - t0 < 0.5);
  double warm = (now(CLOCK_PROCESS_CPUTIME_ID) - t0) * 1e6 / iters;
  static char evict[32 << 20];
  double cold[20];
  for (int i = 0; i < 20; ++i) {
    for (size_t j = 0; j < sizeof evict; j += 64) evict[j]++;
    double c0 = now(CLOCK_PROCESS_CPUTIME_ID);
    ONE();
    cold[i] = (now(CLOCK_PROCESS_CPUTIME_ID) - c0) * 1e6;
  }
  qsort(cold, 20, sizeof *cold, cmpDouble);
  printf("%.1f %.1f %zu\n", warm, cold[10], size);
  return 0;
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
  if (argc >= 9 && !strcmp(argv[1], "scrape"))
    return scrapeServer(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5], atof(argv[6]), atoi(argv[7]), atof(argv[8]));
  if (argc >= 3 && !strcmp(argv[1], "zlib6")) return zlib6(argv[2]);
  if (argc >= 4 && !strcmp(argv[1], "get")) return !get(atoi(argv[2]), argv[3]);
  if (argc >= 5 && !strcmp(argv[1], "startup")) return startup(atoi(argv[2]), argv[3], argv + 4);
  fprintf(stderr, "usage: probe freeport | mount DIR N | statfs DIR N | scrape PORT PID KIND PATH SECONDS COUNT EVERY"
                  " | zlib6 FILE | get PORT PATH | startup PORT PATH CMD...\n");
  return 2;
}
EOF
cc -O2 -Wall -I bench -o "$work/probe" "$work/probe.c" -lz
probe=$work/probe

rssKiB() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
tck=$(getconf CLK_TCK)
mkdir -p /etc/tarsk-exporter

# Waits until PORT (served by PID) answers 200, then scrapes a little to warm up.
warm() {
  for _ in $(seq 400); do
    "$probe" scrape "$1" "$2" plain /metrics 0.2 0 0 >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  die "nothing answers 200 on 127.0.0.1:$1"
}

# Back to back: CPU us per scrape of KIND (prom: Prometheus's own request;
# plain: the same without gzip) from every thread's schedstat, and the body size.
measure() {  # port pid kind
  local out
  out=$("$probe" scrape "$1" "$2" "$3" /metrics "$DURATION" 0 0) || die "scraping port $1 failed"
  read -r _ body cpu <<<"$out"
  echo "$cpu $body"
}

calc() { awk "BEGIN {print $*}"; }
med() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Servers: k (kestrine), b (the baseline build, when BASELINE_BIN is set), n
# (the node exporter). Figures: "<server>.<kind>.<size>" -> values of every round.
declare -A R B
servers=(k); [[ -n $base ]] && servers+=(b)
for n in $SIZES; do
  echo "$n volumes" >&2
  bench_namespace_with "$n" n
  nport=$("$probe" freeport)

  bench_start_in kpid "$holder" "$work/kestrine"
  bench_start_in npid "$holder" prometheus-node-exporter --collector.disable-defaults --collector.filesystem \
    --web.max-requests=0 --web.listen-address="127.0.0.1:$nport"
  pids+=("$kpid" "$npid")
  declare -A pidOf=([k]=$kpid [n]=$npid) portOf=([k]=$kport [n]=$nport)
  if [[ -n $base ]]; then
    # The baseline reads the same volume list; its own port comes from --config.
    bport=$("$probe" freeport)
    printf 'log: {level: info, log_path: %s/baseline.log}\naddress: 127.0.0.1\nport: %s\n' "$dir" "$bport" >"$dir/baseline.yaml"
    bench_start_in bpid "$holder" "$work/baseline" --config "$dir/baseline.yaml"
    pids+=("$bpid")
    pidOf[b]=$bpid; portOf[b]=$bport
  fi
  for s in "${servers[@]}" n; do warm "${portOf[$s]}" "${pidOf[$s]}"; done

  # Both must report exactly the configured volumes.
  kseen=$(curl -fs "http://127.0.0.1:$kport/metrics" | grep -c "^volume_bytes_total{fstype=\"tmpfs\"" || true)
  nseen=$(curl -fs "http://127.0.0.1:$nport/metrics" | grep -c "^node_filesystem_size_bytes{.*mountpoint=\"$dir/vol" || true)
  [[ $kseen == "$n" ]] || die "kestrine reports $kseen tmpfs volumes, not $n"
  [[ $nseen == "$n" ]] || die "the node exporter reports $nseen of the $n volumes"
  curl -fs "http://127.0.0.1:$kport/metrics" -o "$dir/body"

  # Alternate the measurements, so that drift in the machine's load spreads
  # over all of them; keep the median of each.
  for round in $(seq "$ROUNDS"); do
    line="  round $round:"
    for s in "${servers[@]}"; do
      for kind in prom plain; do
        read -r cpu body < <(measure "${portOf[$s]}" "${pidOf[$s]}" $kind)
        R[$s.$kind.$n]+=" $cpu"; B[$s.$kind.$n]=$body
        line+=" $s $kind $cpu us,"
      done
    done
    read -r cpu body < <(measure "$nport" "$npid" prom)
    R[n.prom.$n]+=" $cpu"; B[n.prom.$n]=$body
    R[statfs.$n]+=" $(nsenter -t "$holder" -m -p -- "$probe" statfs "$dir" "$n")"
    read -r zw zc zs < <("$probe" zlib6 "$dir/body")
    R[zlib.$n]+=" $zw"; R[zlibcold.$n]+=" $zc"; B[zlib.$n]=$zs
    echo "$line node prom $cpu us, zlib 6 alone $zw us" >&2
  done

  # Cold: one request a second on a kept-alive connection, the servers side
  # by side (a quarter second apart, so that they do not overlap).
  if ((COLD > 0)); then
    echo "  cold: $COLD scrapes a second apart" >&2
    i=0; cold=()
    for sk in "${servers[@]/%/.prom}" "${servers[@]/%/.plain}" n.prom; do
      s=${sk%%.*}; kind=${sk#*.}
      (sleep "$(calc "$i * 0.2")"; "$probe" scrape "${portOf[$s]}" "${pidOf[$s]}" "$kind" /metrics 0 "$COLD" 1 \
        >"$dir/cold.$sk") &
      cold+=($!)
      i=$((i + 1))
    done
    wait "${cold[@]}"
    for sk in "${servers[@]/%/.prom}" "${servers[@]/%/.plain}" n.prom; do
      read -r _ _ cmed cmin cmax <"$dir/cold.$sk"
      R[cold.$sk.$n]="$cmed $cmin $cmax"
    done
  fi
  bench_end_namespace
done

# --- memory and start-up of kestrine by number of volumes --------------------
declare -A START STARTCPU RSS0 RSS1 HWM
for n in $MEMORY_SIZES; do
  echo "$n volumes: start-up and memory" >&2
  bench_namespace_with "$n" m
  starts=(); startCpu=()
  for _ in $(seq "$STARTS"); do
    read -r wall cpu < <(nsenter -t "$holder" -m -p -- "$probe" startup "$kport" /healthz "$work/kestrine")
    starts+=("$wall"); startCpu+=("$cpu")
  done
  START[$n]=$(med "${starts[@]}"); STARTCPU[$n]=$(med "${startCpu[@]}")
  # One after the other, each started as an operator would (the volume list
  # is its configuration file too: reading it twice is part of the cost).
  for s in "${servers[@]}"; do
    bin=$work/kestrine; [[ $s == b ]] && bin=$base
    bench_start_in kpid "$holder" "$bin"
    pids+=("$kpid")
    for _ in $(seq 400); do "$probe" get "$kport" /healthz >/dev/null 2>&1 && break; sleep 0.01; done
    RSS0[$s.$n]=$(rssKiB "$kpid" VmRSS)
    "$probe" scrape "$kport" "$kpid" prom /metrics 1 0 0 >/dev/null || die "scraping $n volumes failed"
    RSS1[$s.$n]=$(rssKiB "$kpid" VmRSS); HWM[$s.$n]=$(rssKiB "$kpid" VmHWM)
    kill "$kpid"
    for _ in $(seq 200); do kill -0 "$kpid" 2>/dev/null || break; sleep 0.05; done
  done
  bench_end_namespace
done

# --- table ---------------------------------------------------------------------
ok() { awk "BEGIN {print ($*) ? \"yes\" : \"NO\"}"; }
m() { med ${R[$1]}; }
sizes=($SIZES)
first=${sizes[0]}; last=${sizes[-1]}
declare -A NAME=([k]=kestrine [b]=baseline)

echo
echo "CPU per /metrics scrape back to back on one kept-alive connection (schedstat of every thread)," \
  "medians of $ROUNDS alternating rounds of $DURATION s per server, request and size." \
  "prom: Prometheus's own request (Accept of 2.42, Accept-Encoding: gzip); plain: the same without gzip." \
  "zlib 6 alone: a C loop compressing kestrine's plain body in the same run."
printf '| %-7s | %-9s | %-12s | %-12s | %-12s | %-12s | %-17s | %-12s | %-10s | %-9s | %-17s |\n' volumes server "prom" "plain" \
  "gzip extra" "zlib 6 alone" "extra / zlib 6" "node prom" "node / prom" statfs "gzip body (zlib 6)"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' --------- ----------- -------------- -------------- -------------- \
  -------------- ------------------- -------------- ------------ ----------- -------------------
for n in $SIZES; do
  for s in "${servers[@]}"; do
    p=$(m "$s.prom.$n"); q=$(m "$s.plain.$n"); z=$(m "zlib.$n"); np=$(m "n.prom.$n")
    printf '| %7s | %-9s | %9.1f us | %9.1f us | %9.1f us | %9.1f us | %17s | %9.1f us | %9.1fx | %6.2f us | %8s (%7s) |\n' \
      "$n" "${NAME[$s]}" "$p" "$q" "$(calc "$p - $q")" "$z" "$(printf '%.2f' "$(calc "($p - $q) / $z")")" "$np" \
      "$(calc "$np / $p")" "$(calc "$(m "statfs.$n") * $n")" "${B[$s.prom.$n]}" "${B[zlib.$n]}"
  done
done
if ((COLD > 0)); then
  echo
  echo "Cold: $COLD requests one a second on a kept-alive connection, CPU per scrape from every thread's" \
    "schedstat (from just before the request to 20 ms after the reply): median (minimum-maximum)"
  printf '| %-7s | %-24s | %-24s | %-24s | %-24s | %-24s |\n' volumes "kestrine prom" "kestrine plain" \
    "baseline prom" "baseline plain" "node exporter prom"
  printf '|%s|%s|%s|%s|%s|%s|\n' --------- -------------------------- -------------------------- \
    -------------------------- -------------------------- --------------------------
  for n in $SIZES; do
    cells=()
    for sk in k.prom k.plain b.prom b.plain n.prom; do
      v=${R[cold.$sk.$n]:-}
      if [[ -z $v ]]; then cells+=("-"); continue; fi
      read -r a lo hi <<<"$v"
      cells+=("$(printf '%.0f us (%.0f-%.0f)' "$a" "$lo" "$hi")")
    done
    printf '| %7s | %-24s | %-24s | %-24s | %-24s | %-24s |\n' "$n" "${cells[@]}"
  done
fi
echo
if ((${#sizes[@]} > 1)); then
  kf=$(m "k.plain.$first"); kl=$(m "k.plain.$last"); nf=$(m "n.prom.$first"); nl=$(m "n.prom.$last")
  perVolume=$(calc "($kl - $kf) / ($last - $first)")
  budget=$(calc "$(m "statfs.$last") + 0.5")
  printf 'CPU per extra volume (%s to %s, plain): kestrine %.3f us, node exporter %.3f us; bare statfs %.3f us\n' \
    "$first" "$last" "$perVolume" "$(calc "($nl - $nf) / ($last - $first)")" "$(m "statfs.$last")"
  printf 'target: kestrine per extra volume <= bare statfs + 0.5 us (%.3f us): %s\n' "$budget" "$(ok "$perVolume <= $budget")"
fi

echo
echo "kestrine (and the baseline) alone: start-up of kestrine (fork to the first 200 on /healthz, and the CPU it" \
  "took; medians of $STARTS) and resident memory idle and after a second of Prometheus's requests"
printf '| %-7s | %-9s | %-10s | %-14s | %-14s | %-24s | %-14s |\n' volumes server start-up "start-up CPU" "RSS idle" \
  "RSS after 1 s of scrapes" "peak RSS"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' --------- ----------- ------------ ---------------- ---------------- -------------------------- \
  ----------------
for n in $MEMORY_SIZES; do
 for s in "${servers[@]}"; do
  # CPU is counted in clock ticks: below one tick it reads 0.
  cpuText=$(awk -v c="${STARTCPU[$n]}" -v t="$tck" 'BEGIN {printf (c > 0 ? "%.0f ms" : "< %.0f ms"), (c > 0 ? c : 1000 / t)}')
  [[ $s == k ]] || cpuText="-"
  printf '| %7s | %-9s | %7.1f ms | %14s | %11.1f MB | %21.1f MB | %11.1f MB |\n' "$n" "${NAME[$s]}" "${START[$n]}" \
    "$cpuText" "$(calc "${RSS0[$s.$n]} / 1024")" "$(calc "${RSS1[$s.$n]} / 1024")" "$(calc "${HWM[$s.$n]} / 1024")"
 done
done
msizes=($MEMORY_SIZES)
if ((${#msizes[@]} > 1)); then
  a=${msizes[0]}; b=${msizes[-1]}
  printf 'memory per configured volume (%s to %s): %.0f bytes idle, %.0f bytes after scrapes\n' "$a" "$b" \
    "$(calc "(${RSS0[k.$b]} - ${RSS0[k.$a]}) * 1024 / ($b - $a)")" "$(calc "(${RSS1[k.$b]} - ${RSS1[k.$a]}) * 1024 / ($b - $a)")"
fi
