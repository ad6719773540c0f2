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
info=$(dpkg-deb -I "$deb")
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh" <<<"$info" || fail "no executable $script in: $info"
done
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
for f in usr/bin/kestrine usr/bin/kestrine-check etc/tarsk-exporter/kestrine.yaml usr/lib/systemd/system/kestrine.service \
  usr/lib/systemd/system/kestrine.socket \
  usr/share/man/man1/kestrine.1.gz usr/share/man/man1/kestrine-check.1.gz usr/share/bash-completion/completions/kestrine \
  usr/share/zsh/vendor-completions/_kestrine usr/share/kestrine/prometheus/kestrine-alerts.yml; do
  [[ -e $root/$f ]] || fail "not installed: /$f"
done
grep -qx "ExecStart=/usr/bin/kestrine" "$root/usr/lib/systemd/system/kestrine.service" || fail "unit ExecStart"
grep -q "^ExecReload=/usr/bin/kestrine-check " "$root/usr/lib/systemd/system/kestrine.service" || fail "unit ExecReload"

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

# The installed man page has the synopsis and options the installed binary
# prints with --help-man, word for word, and says what an operator looks up.
"$scripts/with-volume-list.sh" "$root/etc/tarsk-exporter" -- "$root/usr/bin/kestrine" --help-man >"$tmp/man.out" 2>"$tmp/man.err" ||
  fail "installed binary --help-man"
zcat "$root/usr/share/man/man1/kestrine.1.gz" >"$tmp/kestrine.1"
/usr/bin/python3 - "$tmp/man.out" "$tmp/kestrine.1" <<'PY' || fail "man page lacks a section of --help-man"
import sys
printed, page = (open(p).read() for p in sys.argv[1:])
for start, end in (('.SH "SYNOPSIS"', '.SH "DESCRIPTION"'), ('.SH "OPTIONS"', None)):
    part = printed[printed.index(start):printed.index(end) if end else None]
    if part not in page:
        sys.exit(f"not in the page: {part!r}")
PY
for text in /etc/tarsk-exporter/kestrine.yaml SIGHUP volume_details web_config_file mount_point NOTIFY_SOCKET \
  LISTEN_FDS '.SH "EXIT STATUS"' '.SH "CONFIGURATION"' '.SH "SIGNALS"' '.SH "FILES"' '.SH "ENVIRONMENT"' \
  '.SH "SEE ALSO"'; do
  grep -qF -- "$text" "$tmp/kestrine.1" || fail "kestrine.1 does not name $text"
done
zcat "$root/usr/share/man/man1/kestrine-check.1.gz" | grep -q '^\.SH "EXIT STATUS"' || fail "kestrine-check.1 has no EXIT STATUS"
if command -v man >/dev/null; then
  for page in kestrine kestrine-check; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null) ||
      fail "man $page"
    [[ -z $out ]] || fail "man $page warns: $out"
  done
fi

# The installed checker accepts the installed sample list (paths that do not
# exist in the scratch root are no concern here: / exists everywhere).
"$root/usr/bin/kestrine-check" -q "$root/etc/tarsk-exporter/kestrine.yaml" || fail "kestrine-check on the sample list"

# The maintainer scripts, run as dpkg runs them, on a host with systemd
# (a private /run with /run/systemd/system) and stand-ins for systemctl and
# the deb-systemd helpers that record how they are called.
mkdir -p "$tmp/stubs"
for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$tmp" >"$tmp/stubs/$tool"
  chmod +x "$tmp/stubs/$tool"
done
maint() {
  : >"$tmp/calls"
  unshare --mount --propagation private sh -c '
    mount -t tmpfs none /run && mkdir -p /run/systemd/system &&
    mount -t tmpfs none /var/log && mkdir -p /var/log/kestrine /var/log/private/kestrine &&
    touch /var/log/kestrine/exporter.log && PATH=$1:$PATH sh "$2" "$3" "$4" &&
    if [ -e /var/log/kestrine ]; then echo "log kept" >>"$5/calls"; fi' \
    maint "$tmp/stubs" "$tmp/control/$1" "$2" "${3:-}" "$tmp" || fail "$1 $2 ${3:-} failed"
}
restart='(deb-systemd-invoke|systemctl) try-restart kestrine.service'
maint postinst configure
grep -qx "systemctl --system daemon-reload" "$tmp/calls" || fail "postinst does not reload systemd: $(cat "$tmp/calls")"
grep -Eq "$restart|start" "$tmp/calls" && fail "a fresh install starts something: $(cat "$tmp/calls")"
maint postinst configure 0.9.0
grep -qx "systemctl --system daemon-reload" "$tmp/calls" || fail "an upgrade does not reload systemd"
grep -Eqx "$restart" "$tmp/calls" || fail "an upgrade does not restart a running kestrine: $(cat "$tmp/calls")"
maint prerm upgrade 1.0.0
grep -q stop "$tmp/calls" && fail "an upgrade stops kestrine in prerm"
maint prerm remove
grep -Eqx "(deb-systemd-invoke|systemctl) stop kestrine.socket kestrine.service" "$tmp/calls" ||
  fail "a removal does not stop kestrine: $(cat "$tmp/calls")"
maint postrm remove
grep -qx "systemctl --system daemon-reload" "$tmp/calls" || fail "a removal does not reload systemd"
grep -qx "log kept" "$tmp/calls" || fail "a removal without purge removed the logs"
maint postrm purge
grep -qx "log kept" "$tmp/calls" && fail "a purge keeps /var/log/kestrine"
echo "maintainer scripts: reload systemd, restart on upgrade only, stop on removal, purge the logs"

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
