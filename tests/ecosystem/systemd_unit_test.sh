#!/bin/bash
# The unit passes `systemd-analyze verify` without a single remark.
#   systemd_unit_test.sh UNIT_FILE BINARY
set -euo pipefail
unit=$1
binary=$2
command -v systemd-analyze >/dev/null || { echo "SKIPPED: systemd-analyze is not installed (package systemd)"; exit 77; }

tmp=$(mktemp -d /tmp/kestrine-unit.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# verify insists that ExecStart exists; point it at the binary just built.
sed "s|^ExecStart=/usr/bin/kestrine\$|ExecStart=$binary|" "$unit" >"$tmp/kestrine.service"
grep -qx "ExecStart=$binary" "$tmp/kestrine.service" || { echo "FAILED: no ExecStart=/usr/bin/kestrine line" >&2; exit 1; }
if ! out=$(systemd-analyze verify --man=no "$tmp/kestrine.service" 2>&1) || [[ -n $out ]]; then
  echo "FAILED: systemd-analyze verify:" >&2
  echo "$out" >&2
  exit 1
fi
echo "systemd-analyze verify: no remarks"
