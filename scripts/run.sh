#!/usr/bin/env bash
# Installs what is needed, builds, installs a sample configuration when none
# exists, and runs kestrine in the foreground. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DKESTRINE_BUILD_TESTS=OFF

config=/etc/tarsk-exporter/kestrine.yaml
if [[ ! -e $config ]]; then
  install -d -m 0755 "$(dirname "$config")"
  install -m 0644 dist/kestrine.yaml "$config"
  echo "installed a sample configuration at $config"
fi
exec build/src/kestrine "$@"
