#!/usr/bin/env bash
# A real client: Debian's Prometheus server scrapes kestrine, then the node
# exporter (its filesystem collector only), once a second for a minute each,
# with the same tmpfs volumes mounted; prints each exporter's CPU seconds over
# its minute from /proc/PID/stat, per scrape, and what Prometheus saw.
#
# Needs root (the volumes are tmpfs mounts in a private mount and PID
# namespace). Installs prometheus and prometheus-node-exporter when missing.
# Not run by CI.
#
#   bench/prometheus_scrape.sh
#   VOLUMES=1000 SECONDS_EACH=120 bench/prometheus_scrape.sh
#
# Environment: VOLUMES (default 10), SECONDS_EACH (default 60), BUILD_DIR
# (default build-release), KESTRINE_BIN (a binary to measure instead of
# building one), KEEP=1 keeps the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."

VOLUMES=${VOLUMES:-10}
SECONDS_EACH=${SECONDS_EACH:-60}
BUILD_DIR=${BUILD_DIR:-build-release}

die() { echo "prometheus_scrape.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root: the volumes are tmpfs mounts in a private mount namespace"

source bench/setup.sh
bench_install prometheus:prometheus prometheus-node-exporter:prometheus-node-exporter "cc:gcc libc6-dev" \
  nsenter:util-linux curl:curl
bench_binary
bench_workdir promscrape

cat >"$work/probe.c" <<'EOF'
#include "probe_common.h"

int main(int argc, char** argv) {
  if (argc >= 2 && !strcmp(argv[1], "freeport")) return freePort();
  if (argc >= 4 && !strcmp(argv[1], "mount")) return mountVolumes(argv[2], atoi(argv[3]));
  fprintf(stderr, "usage: probe freeport | mount DIR N\n");
  return 2;
}
EOF
cc -O2 -Wall -I bench -o "$work/probe" "$work/probe.c"
probe=$work/probe

# --- the volumes, kestrine and the node exporter --------------------------------
kport=$("$probe" freeport); nport=$("$probe" freeport); pport=$("$probe" freeport)
mkdir -p "$work/etc" /etc/tarsk-exporter
{
  echo "log: {level: info, log_path: $work/kestrine.log}"
  echo "address: 127.0.0.1"
  echo "port: $kport"
  echo "monitor_volumes:"
  for i in $(seq 0 $((VOLUMES - 1))); do echo "  - {name: vol$i, path: $work/vol$i}"; done
} >"$work/etc/kestrine.yaml"
# The node exporter reads the mount table of PID 1: this namespace's holder.
unshare -m -p -f --mount-proc --propagation private /bin/sh -c \
  "'$probe' mount '$work' $VOLUMES && mount --bind '$work/etc' /etc/tarsk-exporter && touch '$work/ready' && exec sleep 100000" &
pids+=($!)
for _ in $(seq 1200); do [[ -e $work/ready ]] && break; sleep 0.05; done
[[ -e $work/ready ]] || die "could not set up the namespace"
holder=$(pgrep -P "${pids[-1]}")
pids+=("$holder")

bench_start_in kpid "$holder" "$work/kestrine"
bench_start_in npid "$holder" prometheus-node-exporter --collector.disable-defaults --collector.filesystem --web.max-requests=0 \
  --web.listen-address="127.0.0.1:$nport"
for port in "$kport" "$nport"; do
  for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$port/metrics" && break; sleep 0.05; done
done

# --- Prometheus scraping one exporter at a time --------------------------------
# Every thread's schedstat (nanoseconds; threads that end lose theirs) and the
# process's clock ticks (whole, but coarse): both, in seconds.
cpuSeconds() {
  cat /proc/"$1"/task/*/schedstat | awk '{ns += $1} END {printf "%.6f ", ns / 1e9}'
  sed 's/.*) //' "/proc/$1/stat" | awk -v t="$(getconf CLK_TCK)" '{print ($12 + $13) / t}'
}
query() { curl -fs "http://127.0.0.1:$pport/api/v1/query" --data-urlencode "query=$1" |
  python3 -c 'import json, sys; r = json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "nan")'; }

declare -A CPU TICKS SCRAPES DURATION SAMPLES
for job in kestrine node; do
  port=$kport pid=$kpid
  [[ $job == node ]] && port=$nport pid=$npid
  cat >"$work/prometheus.yml" <<EOF
global: {scrape_interval: 1s, scrape_timeout: 1s}
scrape_configs:
  - job_name: $job
    static_configs: [{targets: ['127.0.0.1:$port']}]
EOF
  rm -rf "$work/tsdb"
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
    --web.listen-address="127.0.0.1:$pport" >"$work/prometheus-$job.log" 2>&1 &
  ppid=$!
  pids+=("$ppid")
  for _ in $(seq 200); do curl -fs -o /dev/null "http://127.0.0.1:$pport/-/ready" && break; sleep 0.1; done
  echo "Prometheus scrapes $job for $SECONDS_EACH s" >&2
  read -r before beforeTicks < <(cpuSeconds "$pid")
  sleep "$SECONDS_EACH"
  read -r after afterTicks < <(cpuSeconds "$pid")
  CPU[$job]=$(awk -v a="$after" -v b="$before" 'BEGIN {print a - b}')
  TICKS[$job]=$(awk -v a="$afterTicks" -v b="$beforeTicks" 'BEGIN {print a - b}')
  SCRAPES[$job]=$(query "count_over_time(up{job=\"$job\"}[${SECONDS_EACH}s])")
  DURATION[$job]=$(query "avg_over_time(scrape_duration_seconds{job=\"$job\"}[${SECONDS_EACH}s]) * 1000")
  SAMPLES[$job]=$(query "scrape_samples_scraped{job=\"$job\"}")
  [[ $(query "min_over_time(up{job=\"$job\"}[${SECONDS_EACH}s])") == 1 ]] || die "a scrape of $job failed"
  kill "$ppid"; wait "$ppid" 2>/dev/null || true
done

echo
echo "A real Prometheus server ($(prometheus --version 2>&1 | head -1 | awk '{print $3}')) scraping each exporter" \
  "once a second for $SECONDS_EACH s, $VOLUMES tmpfs volumes; CPU from every thread's schedstat (and from" \
  "/proc/PID/stat in clock ticks)"
printf '| %-13s | %-22s | %-16s | %-9s | %-20s | %-16s |\n' exporter "CPU seconds (ticks)" "CPU per scrape" scrapes \
  "scrape duration (avg)" "samples per scrape"
printf '|%s|%s|%s|%s|%s|%s|\n' --------------- ------------------------ ------------------ ----------- ---------------------- ------------------
for job in kestrine node; do
  printf '| %-13s | %10.4f s (%6.2f s) | %13.0f us | %9s | %17.2f ms | %16s |\n' "$job" "${CPU[$job]}" "${TICKS[$job]}" \
    "$(awk -v c="${CPU[$job]}" -v n="${SCRAPES[$job]}" 'BEGIN {print (n > 0 ? c * 1e6 / n : 0)}')" "${SCRAPES[$job]}" \
    "${DURATION[$job]}" "${SAMPLES[$job]}"
done
printf 'node exporter / kestrine, CPU: %.1fx\n' "$(awk -v k="${CPU[kestrine]}" -v n="${CPU[node]}" 'BEGIN {print (k > 0 ? n / k : 0)}')"
