#!/usr/bin/env bash
# Runs a command with this clone seen at one fixed path, $KESTRINE_BUILD_ROOT
# (default /var/tmp/kestrine-build), bound there in a private mount namespace,
# and that path as the working directory:
#   scripts/at-build-root.sh ctest --test-dir build -R Router
# Every clone on this machine then compiles with the same paths, so ccache's
# cache serves a fresh clone as well as a second run. (ccache's base-directory
# rewriting would do the same, but it turns __FILE__ relative, and the log
# names its caller by the absolute path of the source.)
# The build trees record that path, so their tests run through this script
# too. Without root (or a mount namespace), or already there, the command
# runs where it is.
set -euo pipefail
clone=$(cd "$(dirname "$0")/.." && pwd -P)
root=${KESTRINE_BUILD_ROOT:-/var/tmp/kestrine-build}

# Tells build.sh and test.sh not to come back here.
export KESTRINE_AT_BUILD_ROOT=$root
# Already there (the clone is bound at the root), or not allowed to bind.
if [[ $root -ef $clone ]]; then
  cd "$root"
  exec "$@"
fi
if [[ $(id -u) -ne 0 ]] || ! unshare --mount true 2>/dev/null; then
  cd "$clone"
  exec "$@"
fi
mkdir -p "$root"
# shellcheck disable=SC2016 # expanded by the inner shell
exec unshare --mount --propagation private \
  bash -c 'mount --bind "$1" "$2" && cd "$2" && shift 2 && exec "$@"' at-build-root "$clone" "$root" "$@"
