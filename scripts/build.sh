#!/usr/bin/env bash
# Configures and builds kestrine into ./build (or $BUILD_DIR); the arguments go
# to CMake, $BUILD_TARGETS (default: all) to Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache's cache lives outside the clone, so a fresh clone on this machine
# compiles only what changed.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kestrine-ccache}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The test targets share a precompiled GoogleTest header.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
# shellcheck disable=SC2086 # a list of targets
ninja -C "$build_dir" ${BUILD_TARGETS:-}
