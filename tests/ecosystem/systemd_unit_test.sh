#!/bin/bash
# The unit and its socket pass `systemd-analyze verify` without a single
# remark, the unit bounds what a flood can take, and its `systemd-analyze
# security` exposure stays at 1.6 or below.
#   systemd_unit_test.sh UNIT_FILE BINARY CHECK_BINARY
set -euo pipefail
unit=$1
binary=$2
check=$3
command -v systemd-analyze >/dev/null || { echo "SKIPPED: systemd-analyze is not installed (package systemd)"; exit 77; }

tmp=$(mktemp -d /tmp/kestrine-unit.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# verify insists that the commands exist; point them at the binaries just built.
sed -e "s|^ExecStart=/usr/bin/kestrine\$|ExecStart=$binary|" -e "s|^ExecReload=/usr/bin/kestrine-check |ExecReload=$check |" \
  "$unit" >"$tmp/kestrine.service"
grep -qx "ExecStart=$binary" "$tmp/kestrine.service" || { echo "FAILED: no ExecStart=/usr/bin/kestrine line" >&2; exit 1; }
# A reload checks the files first: one kestrine would refuse fails it before
# the signal is sent.
grep -q "^ExecReload=$check .*--allow-warnings" "$tmp/kestrine.service" ||
  { echo "FAILED: no ExecReload=/usr/bin/kestrine-check line" >&2; exit 1; }
[[ $(grep -n '^ExecReload=' "$tmp/kestrine.service" | head -1) == *kestrine-check* ]] ||
  { echo "FAILED: kestrine-check does not run before the signal" >&2; exit 1; }
cp "$(dirname "$unit")/kestrine.socket" "$tmp/"
if ! out=$(systemd-analyze verify --man=no "$tmp/kestrine.service" "$tmp/kestrine.socket" 2>&1) || [[ -n $out ]]; then
  echo "FAILED: systemd-analyze verify:" >&2
  echo "$out" >&2
  exit 1
fi
echo "systemd-analyze verify: no remarks"

for key in MemoryMax TasksMax LimitNOFILE; do
  grep -Eq "^$key=[0-9]+[KMG]?\$" "$unit" || { echo "FAILED: the unit sets no $key=" >&2; exit 1; }
done
for line in ProtectProc=invisible ProcSubset=pid Type=notify UMask=0027; do
  grep -qx "$line" "$unit" || { echo "FAILED: the unit lacks $line" >&2; exit 1; }
done
# The threshold is ten times the exposure level.
if ! out=$(systemd-analyze security --offline=true --threshold=16 "$tmp/kestrine.service" 2>&1); then
  echo "FAILED: systemd-analyze security, exposure above 1.6:" >&2
  echo "$out" >&2
  exit 1
fi
grep -F "Overall exposure level" <<<"$out"
grep -Eq '^WatchdogSec=[0-9]+s$' "$unit" || { echo "FAILED: the unit sets no WatchdogSec=" >&2; exit 1; }
