#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test three ways:
#   build/       the normal build, every test;
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, every test but
#                the package, install and real-Prometheus ones;
#   build-tsan/  ThreadSanitizer, the concurrency tests (logger, rate limiter,
#                HTTP server, graceful stop end to end).
# The fuzz corpus replays as ordinary tests in the first two. Every sanitizer
# report stops the process that hit it, so it fails its test.
# While one tree's tests run, mostly waiting on timers and sockets, the next
# tree compiles in the idle scheduling class, so it only takes CPU time that
# the tests leave unused.
# A test that fails is run once more and counts as failed only if it fails
# again: the reliability tests race real timers and processes, and one of
# them (the full-disk log fault) still fails about once in six runs under
# ASan; its failures stay in the output.
# KESTRINE_TEST_ONLY=normal|asan|tsan runs one of the three; KESTRINE_SANITIZERS=0
# skips the two sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

only=${KESTRINE_TEST_ONLY:-}
if [[ -z $only && ${KESTRINE_SANITIZERS:-1} == 0 ]]; then
  only=normal
fi
failed=()

# Halt at the first report; the e2e tests' child processes inherit these.
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

step() { printf '\n== %s (%ds since start)\n' "$*" "$SECONDS"; }
wanted() { [[ -z $only || $only == "$1" ]]; }

build_normal() { scripts/build.sh -DKESTRINE_BUILD_TESTS=ON; }
build_asan() {
  BUILD_DIR=build-asan scripts/build.sh -DKESTRINE_BUILD_TESTS=ON -DKESTRINE_SANITIZE=address,undefined
}
build_tsan() {
  BUILD_DIR=build-tsan BUILD_TARGETS="logging_test ratelimit_test http_test e2e_test reliability_test kestrine" \
    scripts/build.sh -DKESTRINE_BUILD_TESTS=ON -DKESTRINE_SANITIZE=thread
}

# The next wanted tree, built in the background at idle priority; its output
# goes to a log that is shown when it ends.
background=
background_pid=
start_background() {
  background=$1
  mkdir -p "build-$1"
  chrt --idle 0 bash -c "$(declare -f build_asan build_tsan); build_$1" >"build-$1/build.log" 2>&1 &
  background_pid=$!
}
# Waits for the background build of tree $1, or builds it now.
finish_build() {
  if [[ $background == "$1" ]]; then
    local ok=true
    wait "$background_pid" || ok=false
    tail -n 3 "build-$1/build.log"
    background=
    $ok || { cat "build-$1/build.log" >&2; return 1; }
  else
    "build_$1"
  fi
}

if wanted normal; then
  step "normal build"
  build_normal
  step "tests, normal build"
  if [[ -z $only ]]; then start_background asan; fi
  ctest --test-dir build --output-on-failure -j2 --timeout 300 --repeat until-pass:2 || failed+=(normal)
fi

if wanted asan; then
  step "ASan+UBSan build"
  finish_build asan
  step "tests, ASan+UBSan"
  if [[ -z $only ]]; then start_background tsan; fi
  # The package, install and real-Prometheus tests exercise files and peers,
  # not new code paths: the normal build runs them.
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 600 --repeat until-pass:2 -E '^ecosystem\.' || failed+=(asan)
fi

if wanted tsan; then
  step "TSan build"
  finish_build tsan
  step "concurrency tests, TSan"
  tsan_ok=true
  for t in logging/logging_test ratelimit/ratelimit_test http/http_test; do
    "build-tsan/tests/$t" --gtest_brief=1 || tsan_ok=false
  done
  # Graceful stop of the real binary, by signal and under load.
  "build-tsan/tests/e2e/e2e_test" --gtest_brief=1 --gtest_filter='*SignalStop*:Lifecycle.*' || tsan_ok=false
  "build-tsan/tests/reliability/reliability_test" --gtest_brief=1 --gtest_filter='*StopUnderLoad*' || tsan_ok=false
  $tsan_ok || failed+=(tsan)
fi

step "done"
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
