#!/usr/bin/env bash
# Fuzzes the libFuzzer targets with clang 14, each for a while.
#   scripts/fuzz.sh [seconds per target] [target ...]
# Targets are the fuzz/*_fuzz.cpp names without "_fuzz"; none means all.
# Each run starts from the committed seeds in a scratch copy, so the corpus
# in the tree only changes when you merge into it (see fuzz/README.md).
# A crash stops that target and leaves its input in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true

scripts/install-deps.sh
need=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]} > 0)); then
  apt-get install -y --no-install-recommends "${need[@]}"
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*_fuzz.cpp; do
    n=${f##*/}
    targets+=("${n%_fuzz.cpp}")
  done
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DKESTRINE_FUZZ=ON -DKESTRINE_BUILD_TESTS=OFF >/dev/null
ninja -C build-fuzz "${targets[@]/%/_fuzz}"

mkdir -p build-fuzz/crashes
failed=()
for t in "${targets[@]}"; do
  work=build-fuzz/work/$t
  rm -rf "$work" && mkdir -p "$work"
  cp fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  printf '\n== %s, %ss\n' "$t" "$seconds"
  # The last status line carries the executions per second and coverage.
  if ! "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix="build-fuzz/crashes/$t-" -print_final_stats=1 "$work" 2>"build-fuzz/$t.log"; then
    failed+=("$t")
  fi
  grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "build-fuzz/$t.log" | tail -1 || true
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "build-fuzz/$t.log" || true
done

if ((${#failed[@]} > 0)); then
  echo "crashed: ${failed[*]} (inputs in build-fuzz/crashes/, logs in build-fuzz/<target>.log)" >&2
  exit 1
fi
