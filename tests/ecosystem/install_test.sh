#!/bin/bash
# `cmake --install` into scratch DESTDIRs: the layout, a prefix other than
# /usr, and a configuration that is already there and must survive.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

tmp=$(mktemp -d /tmp/kestrine-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# An operator's own configuration is kept.
mkdir -p "$tmp/a/etc/tarsk-exporter"
echo "# the operator's own" >"$tmp/a/etc/tarsk-exporter/kestrine.yaml"
DESTDIR=$tmp/a cmake --install "$build" --prefix /usr >"$tmp/a.log" 2>&1 || { cat "$tmp/a.log"; fail "cmake --install"; }
[[ $(cat "$tmp/a/etc/tarsk-exporter/kestrine.yaml") == "# the operator's own" ]] ||
  fail "an existing configuration was overwritten"
grep -q "Keeping existing: $tmp/a/etc/tarsk-exporter/kestrine.yaml" "$tmp/a.log" ||
  fail "no notice that the existing configuration was kept"

# A fresh install under another prefix: the configuration still goes to the
# fixed path the binary reads, and the unit names the binary where it lies.
DESTDIR=$tmp/b cmake --install "$build" --prefix /opt/kestrine >"$tmp/b.log" 2>&1 || { cat "$tmp/b.log"; fail "cmake --install"; }
cmp -s "$src/dist/kestrine.yaml" "$tmp/b/etc/tarsk-exporter/kestrine.yaml" || fail "sample configuration not installed"
[[ $(stat -c %a "$tmp/b/etc/tarsk-exporter/kestrine.yaml") == 644 ]] || fail "configuration mode"
[[ -x $tmp/b/opt/kestrine/bin/kestrine ]] || fail "binary not in bin/"
unit=$tmp/b/opt/kestrine/lib/systemd/system/kestrine.service
grep -qx "ExecStart=/opt/kestrine/bin/kestrine" "$unit" || fail "unit ExecStart: $(grep ExecStart "$unit")"
grep -qx "ExecStart=/usr/bin/kestrine" "$tmp/a/usr/lib/systemd/system/kestrine.service" || fail "unit ExecStart under /usr"
cmp -s "$src/dist/kestrine.socket" "$tmp/b/opt/kestrine/lib/systemd/system/kestrine.socket" || fail "socket unit not installed"
for f in kestrine-alerts.yml prometheus.yml; do
  cmp -s "$src/dist/prometheus/$f" "$tmp/b/opt/kestrine/share/kestrine/prometheus/$f" || fail "$f not installed"
done
# Every installed file is in the manifest, so that it can be removed again.
while IFS= read -r f; do
  [[ -e $tmp/b$f ]] || fail "manifest names a file that is missing: $f"
done <"$build/install_manifest.txt"
grep -qx /opt/kestrine/lib/systemd/system/kestrine.service "$build/install_manifest.txt" || fail "unit not in the manifest"

[[ -x $tmp/b/opt/kestrine/bin/kestrine-check ]] || fail "kestrine-check not in bin/"
grep -q "^ExecReload=/opt/kestrine/bin/kestrine-check " "$unit" || fail "unit ExecReload: $(grep ExecReload "$unit")"
# The man pages are written in the repository and installed compressed,
# whether or not the build could run the binary.
for page in kestrine kestrine-check; do
  man=$tmp/b/opt/kestrine/share/man/man1/$page.1.gz
  gzip -t "$man" || fail "$page.1 is not gzip"
  zcat "$man" | cmp -s - "$src/docs/man/$page.1" || fail "$page.1 is not docs/man/$page.1"
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q "EXIT STATUS" || fail "man cannot render $page.1"
  fi
done
zcat "$tmp/b/opt/kestrine/share/man/man1/kestrine.1.gz" | grep -qx '\\fB-c, --config="/etc/tarsk-exporter/kestrine.yaml"\\fR' ||
  fail "man page lacks --config"

# The build generates these only where it can run the binary in a private
# mount namespace; it says so when it cannot.
if ! unshare -m true 2>/dev/null; then
  echo "no private mount namespace (not root?): the completions were not generated, so not checked"
  exit 0
fi
bash_completion=$tmp/b/opt/kestrine/share/bash-completion/completions/kestrine
# Loading the script must register the completion function for kestrine.
registered=$(bash -c "source '$bash_completion' && complete -p kestrine") || fail "bash completion does not load"
[[ $registered == "complete -F _kestrine_bash_autocomplete kestrine" ]] || fail "bash completion: $registered"
zsh_completion=$tmp/b/opt/kestrine/share/zsh/vendor-completions/_kestrine
[[ $(sed -n 2p "$zsh_completion") == "#compdef kestrine" ]] || fail "zsh completion header"
bash -n "$zsh_completion" || fail "zsh completion body"
echo "install layout, prefixes, kept configuration, man page and completions are as expected"
