#!/usr/bin/env bash
# Installs what is needed, builds three trees and runs their tests, each test
# once:
#   build/       the normal build, the binary users run: the end-to-end,
#                load and fault, real-client, install and package tests;
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer: the unit
#                tests and the fuzz corpus replayed;
#   build-tsan/  ThreadSanitizer, the concurrency tests (logger, rate limiter,
#                HTTP server, graceful stop end to end).
# Every sanitizer report stops the process that hit it, so it fails its test.
# The three trees' tests run as one ctest run (build-all/), names prefixed
# "asan." and "tsan." for the sanitizer trees, so that tests that mostly wait
# on timers and sockets overlap across trees; the ones that load the machine
# still run alone.
# A test that fails is run once more and counts as failed only if it fails
# again: the reliability tests race real timers and processes; a first
# failure stays in the output.
# KESTRINE_TEST_ONLY=normal|asan|tsan builds and runs one of the three;
# KESTRINE_SANITIZERS=0 skips the two sanitizer trees. A tree run without
# the others takes every test it can build.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -n ${KESTRINE_AT_BUILD_ROOT:-} ]] || exec scripts/at-build-root.sh scripts/test.sh "$@"
scripts/install-deps.sh

only=${KESTRINE_TEST_ONLY:-}
if [[ -z $only && ${KESTRINE_SANITIZERS:-1} == 0 ]]; then
  only=normal
fi

# Halt at the first report; the e2e tests' child processes inherit these.
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

step() { printf '\n== %s (%ds since start)\n' "$*" "$SECONDS"; }
wanted() { [[ -z $only || $only == "$1" ]]; }

# The unit tests go where the sanitizers catch most, the binary's tests where
# the binary is the one that ships.
normal_tests=all asan_tests=all
if wanted normal && wanted asan; then
  normal_tests=binary asan_tests=unit
fi

trees=()
if wanted normal; then
  step "normal build"
  scripts/build.sh -DKESTRINE_BUILD_TESTS=ON -DKESTRINE_TESTS=$normal_tests
  trees+=(build)
fi
if wanted asan; then
  step "ASan+UBSan build"
  BUILD_DIR=build-asan scripts/build.sh -DKESTRINE_BUILD_TESTS=ON -DKESTRINE_TESTS=$asan_tests \
    -DKESTRINE_SANITIZE=address,undefined
  trees+=(build-asan)
fi
if wanted tsan; then
  step "TSan build (concurrency tests)"
  BUILD_DIR=build-tsan scripts/build.sh -DKESTRINE_BUILD_TESTS=ON -DKESTRINE_SANITIZE=thread
  trees+=(build-tsan)
fi

step "tests: ${trees[*]}"
mkdir -p build-all
for tree in "${trees[@]}"; do echo "subdirs(\"$PWD/$tree\")"; done >build-all/CTestTestfile.cmake
# Most tests wait on timers, sockets and child processes rather than
# compute: six at a time keep two cores busy.
ctest --test-dir build-all --output-on-failure -j6 --timeout 600 --repeat until-pass:2
step "done"
