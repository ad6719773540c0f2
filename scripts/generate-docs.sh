#!/bin/sh
# Writes the man page and the shell completion scripts that a kestrine binary
# prints about itself, ready to install:
#   generate-docs.sh BINARY OUTDIR  ->  OUTDIR/kestrine.1.gz, OUTDIR/kestrine.bash, OUTDIR/_kestrine
# kestrine reads its volume list from a fixed path before it looks at the
# command line, so the binary runs in a private mount namespace that shows it
# an empty list (root only; see with-volume-list.sh).
set -eu
binary=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
list=$(mktemp -d "$out/volume-list.XXXXXX")
trap 'rm -rf "$list"' EXIT
: >"$list/kestrine.yaml"

# The binary logs its version on stderr; show that only when it fails.
run() {
  "$here/with-volume-list.sh" "$list" -- "$binary" "$@" 2>"$list/stderr" || {
    cat "$list/stderr" >&2
    exit 1
  }
}
run --help-man >"$out/kestrine.1.tmp"
run --completion-script-bash >"$out/kestrine.bash.tmp"
run --completion-script-zsh >"$out/_kestrine.tmp"
gzip -9 -n -c "$out/kestrine.1.tmp" >"$out/kestrine.1.gz"
mv "$out/kestrine.bash.tmp" "$out/kestrine.bash"
mv "$out/_kestrine.tmp" "$out/_kestrine"
rm -f "$out/kestrine.1.tmp"
