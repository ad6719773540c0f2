# Steps shared by the benchmark scripts; sourced, after BUILD_DIR is set.

# bench_install <command>:<package>...: installs the packages of the commands
# that are missing.
bench_install() {
  local need=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null || need+=(${pair#*:})
  done
  ((${#need[@]})) || return 0
  echo "installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${need[@]}" >/dev/null ||
    { apt-get update >/dev/null && apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${need[@]}" >/dev/null; }
}

# bench_binary: sets `bin` to $KESTRINE_BIN, or builds kestrine (Release,
# static) in $BUILD_DIR.
bench_binary() {
  bin=${KESTRINE_BIN:-}
  [[ -z $bin ]] || return 0
  echo "building kestrine (Release, static) in $BUILD_DIR" >&2
  scripts/install-deps.sh >/dev/null
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_STATIC=ON -DKESTRINE_BUILD_TESTS=OFF >/dev/null
  ninja -C "$BUILD_DIR" -j2 kestrine >/dev/null
  bin=$BUILD_DIR/src/kestrine
}

# bench_workdir <name>: sets `work` to a new directory holding a stripped
# copy of the binary; the processes in `pids` are killed and the directory
# removed (unless KEEP=1) when the script exits.
bench_workdir() {
  work=$(mktemp -d "/tmp/kestrine-$1-XXXXXX")
  pids=()
  trap bench_cleanup EXIT
  strip -o "$work/kestrine" "$bin"
  bench_uncache "$work/kestrine"
}

# bench_uncache <file>...: writes the files out and drops them from the page
# cache, so that a program runs from pages read back as an installed one's
# are. A binary run straight from the pages that wrote it costs ~250 us more
# per cold scrape here (measured: 700 against 450 us, the same file).
bench_uncache() {
  local f
  for f in "$@"; do
    sync "$f"
    dd if="$f" iflag=nocache count=0 status=none
  done
}
bench_cleanup() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [[ ${KEEP:-0} == 1 ]]; then echo "work directory kept: $work" >&2; else rm -rf "$work"; fi
}

# bench_start_in <var> <holder> <command>...: starts the command inside the
# mount and PID namespaces of process <holder>, sets <var> to its PID and
# <var>_ns to the nsenter above it (nsenter forks to enter a PID namespace).
bench_start_in() {
  local var=$1 holder=$2 ns child=""
  shift 2
  nsenter -t "$holder" -m -p -- "$@" >"$work/$var.out" 2>&1 &
  ns=$!
  disown "$ns"  # ended with its namespace; no job report then
  pids+=("$ns")
  for _ in $(seq 300); do
    child=$(pgrep -P "$ns" || true)
    [[ -n $child ]] && break
    sleep 0.01
  done
  [[ -n $child ]] || { echo "could not start $1" >&2; exit 1; }
  printf -v "$var" %s "$child"
  printf -v "${var}_ns" %s "$ns"
}

# bench_namespace_with <n> <prefix>: a private mount and PID namespace
# holding tmpfs volumes vol0..vol(N-1) under $dir ($work/<prefix><n>), with a
# volume list naming them bound over /etc/tarsk-exporter. Needs the script's
# $probe (with its freeport and mount commands) and die. Sets dir, kport,
# holder and holderParent.
bench_namespace_with() {
  local n=$1
  dir=$work/$2$n
  mkdir -p "$dir/etc"
  kport=$("$probe" freeport)
  {
    echo "log: {level: info, log_path: $dir/kestrine.log}"
    echo "address: 127.0.0.1"
    echo "port: $kport"
    echo "monitor_volumes:"
    for i in $(seq 0 $((n - 1))); do echo "  - {name: vol$i, path: $dir/vol$i}"; done
  } >"$dir/etc/kestrine.yaml"
  unshare -m -p -f --mount-proc --propagation private /bin/sh -c \
    "'$probe' mount '$dir' $n && mount --bind '$dir/etc' /etc/tarsk-exporter && touch '$dir/ready' && exec sleep 100000" \
    2>"$dir/namespace.err" &
  holderParent=$!
  pids+=("$holderParent")
  for _ in $(seq 1200); do [[ -e $dir/ready ]] && break; sleep 0.05; done
  [[ -e $dir/ready ]] || die "could not set up the namespace for $n volumes: $(cat "$dir/namespace.err")"
  holder=$(pgrep -P "$holderParent")
  pids+=("$holder")  # killing it ends everything inside the namespace
}

bench_end_namespace() {
  kill -9 "$holder" 2>/dev/null || true
  wait "$holderParent" 2>/dev/null || true
  sleep 0.2
}
