#!/bin/sh
# Writes the shell completion scripts that a kestrine binary prints about
# itself, ready to install (the man pages are written in docs/man):
#   generate-docs.sh BINARY OUTDIR  ->  OUTDIR/kestrine.bash, OUTDIR/_kestrine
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
run --completion-script-bash >"$out/kestrine.bash.tmp"
run --completion-script-zsh >"$out/_kestrine.tmp"
mv "$out/kestrine.bash.tmp" "$out/kestrine.bash"
mv "$out/_kestrine.tmp" "$out/_kestrine"
