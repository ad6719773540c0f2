#!/usr/bin/env bash
# Configures and builds kestrine into ./build (or $BUILD_DIR); the arguments go
# to CMake, $BUILD_TARGETS (default: all) to Ninja, $KESTRINE_JOBS (default:
# Ninja's) as the number of jobs. It builds at the fixed build root
# (scripts/at-build-root.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -n ${KESTRINE_AT_BUILD_ROOT:-} ]] || exec scripts/at-build-root.sh scripts/build.sh "$@"
# ccache's cache lives outside the clone, so a fresh clone on this machine
# compiles only what changed.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrine-ccache}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# A fresh clone's files are all new: their times must not make misses.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
build_dir=${BUILD_DIR:-build}
# A tree configured at another path (before builds moved to the build root)
# starts over; ccache keeps that cheap.
if [[ -f $build_dir/CMakeCache.txt ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
fi
# Every test unless the arguments say otherwise (scripts/test.sh splits them).
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DKESTRINE_TESTS=all "$@" >/dev/null
# shellcheck disable=SC2086 # a list of targets
ninja -C "$build_dir" ${KESTRINE_JOBS:+-j "$KESTRINE_JOBS"} ${BUILD_TARGETS:-}
