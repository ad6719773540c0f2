#!/bin/sh
# Runs promtool with the given arguments, or skips when it is not installed.
command -v promtool >/dev/null 2>&1 || { echo "SKIPPED: promtool is not installed (Debian's prometheus package)"; exit 77; }
exec promtool "$@"
