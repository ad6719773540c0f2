#!/bin/sh
# Runs a command in a private mount namespace in which the fixed volume list
# directory /etc/tarsk-exporter shows another directory, so that kestrine can
# start without touching the host's /etc. Needs root (unshare -m).
#
#   with-volume-list.sh DIR [--varlog LOGDIR] [--setup 'shell commands'] -- COMMAND [ARGS...]
#
# DIR must hold kestrine.yaml. --varlog shows LOGDIR as /var/log. --setup runs
# shell commands inside the namespace before COMMAND (for example mounting a
# tmpfs to report as a volume). COMMAND replaces this script, so its process id
# is the one the caller started.
set -eu

if [ "${KESTRINE_NS_INSIDE:-}" != 1 ]; then
  command -v unshare >/dev/null 2>&1 || { echo "with-volume-list: unshare not found" >&2; exit 97; }
  KESTRINE_NS_INSIDE=1 exec unshare -m --propagation private /bin/sh "$0" "$@"
fi
unset KESTRINE_NS_INSIDE

[ $# -ge 1 ] || { echo "with-volume-list: no directory given" >&2; exit 97; }
dir=$(cd "$1" && pwd)
shift
varlog=
setup=
while [ $# -gt 0 ]; do
  case $1 in
    --varlog) varlog=$2; shift 2 ;;
    --setup) setup=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "with-volume-list: unknown option $1" >&2; exit 97 ;;
  esac
done
[ $# -ge 1 ] || { echo "with-volume-list: no command given" >&2; exit 97; }

if [ -d /etc/tarsk-exporter ]; then
  mount --bind "$dir" /etc/tarsk-exporter
else
  # No mount point exists and the host's /etc stays untouched: lay a tmpfs
  # over /etc that links back to every real entry, plus the list directory.
  host_etc=$dir/.host-etc
  mkdir -p "$host_etc"
  mount --bind /etc "$host_etc"
  mount -t tmpfs -o mode=0755 kestrine-etc /etc
  for entry in "$host_etc"/* "$host_etc"/.[!.]*; do
    if [ -e "$entry" ] || [ -L "$entry" ]; then ln -s "$entry" "/etc/${entry##*/}"; fi
  done
  ln -s "$dir" /etc/tarsk-exporter
fi
if [ -n "$varlog" ]; then
  mount --bind "$varlog" /var/log
fi
if [ -n "$setup" ]; then
  eval "$setup"
fi
exec "$@"
