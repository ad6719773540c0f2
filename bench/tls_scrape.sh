#!/usr/bin/env bash
# Server CPU per scrape on one kept-alive connection, plain HTTP against TLS
# with basic auth (target: at most 1.5x), a full TLS handshake per scrape, and
# the resident memory with TLS on. The figures are kestrine's own CPU time
# (/proc/<pid>/stat), so the client's cost does not count.
#
# Needs root (a private mount namespace over /etc/tarsk-exporter), openssl
# and curl. Not run by CI.
#
#   bench/tls_scrape.sh                    # 3000 scrapes per mode
#   SCRAPES=10000 KESTRINE_BIN=build-release/src/kestrine bench/tls_scrape.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BIN=$(realpath "${KESTRINE_BIN:-build/src/kestrine}")
SCRAPES=${SCRAPES:-3000}
HANDSHAKES=${HANDSHAKES:-300}
PORT=${PORT:-19443}
# "s3cret" at cost 10, as an operator would make it.
HASH='$2b$10$puPNhglmvmgl6YBm0CLr.e9/6MKCMuONVqmytygPYxhhUIVj1g/Oq'

die() { echo "tls_scrape.sh: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root: the configuration goes to a private mount namespace"
[[ -x $BIN ]] || die "no binary at $BIN"
command -v openssl >/dev/null && command -v curl >/dev/null || die "needs openssl and curl"

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/etc"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/server.key" \
  -out "$work/server.crt" -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 -days 2 2>/dev/null
cat >"$work/web.yml" <<EOF
tls_server_config:
  cert_file: $work/server.crt
  key_file: $work/server.key
basic_auth_users:
  prometheus: '$HASH'
EOF

# CPU clock ticks (user + system) of a process.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

start() {  # $1: extra configuration lines
  printf 'log:\n  level: error\n  log_path: %s/exporter.log\naddress: 127.0.0.1\nport: %s\n%s' \
    "$work" "$PORT" "$1" >"$work/etc/kestrine.yaml"
  unshare -m --propagation private /bin/sh -c \
    'mount --bind "$1" /etc/tarsk-exporter && exec "$2" >/dev/null 2>&1' sh "$work/etc" "$BIN" &
  pid=$!
  for _ in $(seq 100); do
    curl -sk -o /dev/null "https://127.0.0.1:$PORT/" 2>/dev/null && return
    curl -s -o /dev/null "http://127.0.0.1:$PORT/" 2>/dev/null && return
    sleep 0.05
  done
  die "kestrine did not start"
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }

# Microseconds of server CPU per request for `curl` run with $2.. over $1 requests.
per_request() {
  local n=$1; shift
  local before after
  before=$(ticks "$pid")
  "$@"
  after=$(ticks "$pid")
  awk -v t=$((after - before)) -v hz="$hz" -v n="$n" 'BEGIN { printf "%.1f", t / hz / n * 1e6 }'
}
kept_alive() {  # $1: URL; the rest: curl options. One connection for every scrape.
  local url=$1; shift
  local cfg="$work/urls"
  : >"$cfg"
  for _ in $(seq "$SCRAPES"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >>"$cfg"; done
  curl -s "$@" -K "$cfg" -w "%{http_code}\n" | sort | uniq -c >&2
}
handshakes() {
  for _ in $(seq "$HANDSHAKES"); do curl -s -o /dev/null "$@"; done
}

start ""
plain=$(per_request "$SCRAPES" kept_alive "http://127.0.0.1:$PORT/metrics")
rss_plain=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
stop

start "web_config_file: $work/web.yml
"
auth=(--cacert "$work/server.crt" -u prometheus:s3cret)
curl -s -o /dev/null "${auth[@]}" "https://127.0.0.1:$PORT/metrics"  # the first check pays bcrypt
tls=$(per_request "$SCRAPES" kept_alive "https://127.0.0.1:$PORT/metrics" "${auth[@]}")
full=$(per_request "$HANDSHAKES" handshakes "${auth[@]}" "https://127.0.0.1:$PORT/metrics")
rss_tls=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
stop

printf '%-48s %10s\n' "server CPU per scrape, kept alive, plain (us)" "$plain"
printf '%-48s %10s\n' "  ... TLS 1.3 + basic auth, cached (us)" "$tls"
awk -v a="$tls" -v b="$plain" 'BEGIN { printf "%-48s %10.2f   (target <= 1.5)\n", "  ratio TLS / plain", a / b }'
printf '%-48s %10s\n' "server CPU per scrape, handshake each time (us)" "$full"
printf '%-48s %10s\n' "RSS after the runs, plain (KiB)" "$rss_plain"
printf '%-48s %10s\n' "RSS after the runs, TLS + basic auth (KiB)" "$rss_tls"
