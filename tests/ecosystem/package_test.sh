#!/bin/bash
# Builds the .deb with CPack, installs it with dpkg into a scratch root, and
# runs the installed binary: its man page, and a real start that serves the
# installed sample volume list.
#   package_test.sh BUILD_DIR SCRIPTS_DIR
set -euo pipefail
build=$1
scripts=$2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps unshare lintian; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[[ $(id -u) -eq 0 ]] || skip "needs root: dpkg into a scratch root and a private mount namespace"

tmp=$(mktemp -d /tmp/kestrine-deb.XXXXXX)
pid=
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$tmp"/pkg/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}
[[ $(dpkg-deb -f "$deb" Package) == kestrine ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks the shared libraries: $depends"
dpkg-deb -e "$deb" "$tmp/control"
grep -qx /etc/tarsk-exporter/kestrine.yaml "$tmp/control/conffiles" || fail "configuration is not a conffile"
# Debian's own checker: no error and no warning (info tags are advice).
lintian --allow-root --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian"; }

# A scratch root with its own dpkg database; the package's libraries come
# from the host, so their packages are not in that database.
root=$tmp/root
admin=$tmp/admin
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
dpkgroot=(dpkg --instdir="$root" --admindir="$admin" --force-depends --force-script-chrootless)
"${dpkgroot[@]}" -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
for f in usr/bin/kestrine etc/tarsk-exporter/kestrine.yaml usr/lib/systemd/system/kestrine.service \
  usr/lib/systemd/system/kestrine.socket \
  usr/share/man/man1/kestrine.1.gz usr/share/bash-completion/completions/kestrine \
  usr/share/zsh/vendor-completions/_kestrine usr/share/kestrine/prometheus/kestrine-alerts.yml; do
  [[ -e $root/$f ]] || fail "not installed: /$f"
done
grep -qx "ExecStart=/usr/bin/kestrine" "$root/usr/lib/systemd/system/kestrine.service" || fail "unit ExecStart"

# The installed binary carries Debian's hardening (what hardening-check looks
# at, read with readelf). Stack clash and control-flow protection leave no
# mark that survives a link against Debian 12's C start files (which lack
# the IBT/SHSTK note), so the compile commands show them. Not in a tree built
# without hardening (sanitizers, Debug).
bin=$root/usr/bin/kestrine
if [[ ${KESTRINE_HARDENED:-ON} == ON ]] && command -v readelf >/dev/null; then
  readelf -hW "$bin" | grep -Eq 'Type: +DYN' || fail "hardening: not a position-independent executable"
  readelf -lW "$bin" | grep -q GNU_RELRO || fail "hardening: no RELRO segment"
  readelf -dW "$bin" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "hardening: relocations not bound now (no full RELRO)"
  syms=$(readelf --dyn-syms -W "$bin")
  grep -q ' __stack_chk_fail' <<<"$syms" || fail "hardening: no stack protector"
  grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$syms" || fail "hardening: no fortified libc calls (_FORTIFY_SOURCE)"
  main_cmd=$(grep -F '"command"' "$build/compile_commands.json" | grep -F 'src/main.cpp' | head -1)
  for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2; do
    grep -q -- "$flag" <<<"$main_cmd" || fail "hardening: main.cpp was compiled without $flag"
  done
  echo "hardening: PIE, full RELRO with BIND_NOW, stack protector, fortified calls; compiled with stack clash and control-flow protection"
fi
if [[ ${KESTRINE_HARDENED:-ON} == ON ]] && command -v hardening-check >/dev/null; then
  hardening-check "$bin" || fail "hardening-check"
fi

# The installed man page is what the installed binary prints.
"$scripts/with-volume-list.sh" "$root/etc/tarsk-exporter" -- "$root/usr/bin/kestrine" --help-man >"$tmp/man.out" 2>"$tmp/man.err" ||
  fail "installed binary --help-man"
zcat "$root/usr/share/man/man1/kestrine.1.gz" | cmp -s - "$tmp/man.out" || fail "man page differs from --help-man"

# A real start: the installed volume list (/) and a configuration of ours for
# a free port and a log in the scratch directory.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$tmp/varlog"
printf 'log:\n  log_path: %s/kestrine.log\naddress: 127.0.0.1\nport: %s\n' "$tmp" "$port" >"$tmp/kestrine.yaml"
"$scripts/with-volume-list.sh" "$root/etc/tarsk-exporter" --varlog "$tmp/varlog" -- \
  "$root/usr/bin/kestrine" --config "$tmp/kestrine.yaml" >"$tmp/run.out" 2>&1 &
pid=$!
fetch() {
  /usr/bin/python3 - "$port" "$1" <<'PY'
import sys, time, urllib.request
deadline = time.monotonic() + 10
while True:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}{sys.argv[2]}", timeout=5) as r:
            sys.stdout.write(r.read().decode())
            break
    except OSError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.1)
PY
}
metrics=$(fetch /metrics) || { cat "$tmp/run.out"; fail "GET /metrics"; }
grep -Eq '^volume_bytes_total\{fstype="[^"]+",name="root",path="/"\} [0-9.e+]+$' <<<"$metrics" ||
  fail "no root volume in: $metrics"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || { cat "$tmp/run.out"; fail "exit status $status after SIGTERM"; }
grep -q "Exit exporter server completed" "$tmp/kestrine.log" || fail "log file lacks the stop"

# An operator's change to the conffile survives reinstalling the package.
echo "# changed by the operator" >>"$root/etc/tarsk-exporter/kestrine.yaml"
"${dpkgroot[@]}" -i "$deb" >"$tmp/dpkg2.log" 2>&1 </dev/null || { cat "$tmp/dpkg2.log"; fail "dpkg -i again"; }
tail -1 "$root/etc/tarsk-exporter/kestrine.yaml" | grep -qx "# changed by the operator" ||
  fail "reinstalling replaced the operator's configuration"
echo "$(basename "$deb"): installs into a scratch root, and the installed binary runs"
