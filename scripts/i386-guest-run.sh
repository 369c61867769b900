#!/usr/bin/env bash
# The Wine command of a session whose 32-bit programs run in the i386 machine (i386-guest.sh):
# runs the i386 Wine there on a Windows program, in the same folder and with the session's Wine
# settings, prints what it printed and exits with its status. A folder on the session's drive
# is copied into the machine's drive first, and removed there afterwards.
#   i386-guest-run.sh PROGRAM ARGUMENTS...
#   i386-guest-run.sh --wineserver ARGUMENTS...   runs the machine's Wine server instead
set -u
jobs=${I386_GUEST_JOBS:?no i386 machine runs for this session}
machine=${I386_GUEST_PID:?no i386 machine runs for this session}
scratch=$(dirname "$jobs")

# Single quotes hold anything for the machine's shell, but a single quote itself.
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

name=$jobs/$(date +%s%N).$$
{
  here=$(quote "$PWD") copied=""
  case $PWD/ in "$scratch"/drive/?*)
    copied=yes
    echo "mkdir -p $here && cp -a $(quote "/share${PWD#"$scratch"}")/. $here/ || exit 126" ;;
  esac
  echo "cd $here || exit 126"
  for var in WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH HOME LC_ALL $(compgen -e PELAGROVE_); do
    [ -n "${!var+set}" ] && echo "export $var=$(quote "${!var}")"
  done
  # The machine reaches the host's X server at one forwarded address; its Wine has no 64-bit
  # server.
  echo "export DISPLAY=10.0.2.100:0 WINESERVER=/usr/lib/wine/wineserver32 PATH=/bin"
  if [ "${1:-}" = --wineserver ]; then
    shift
    printf '/usr/lib/wine/wineserver32'
  else
    printf '/usr/lib/wine/wine'
  fi
  for arg in "$@"; do printf ' %s' "$(quote "$arg")"; done
  echo
  echo 'status=$?'
  [ -z "$copied" ] || echo "cd / && rm -rf $here"
  echo 'exit $status'
} >"$name.new" && mv "$name.new" "$name.job" || exit 1

# A timeout or an interrupt here ends the command in the machine as well.
cancel() { touch "$name.cancel"; exit 1; }
trap cancel TERM INT HUP
until [ -e "$name.status" ]; do
  kill -0 "$machine" 2>/dev/null || { echo "i386-guest-run: the i386 machine has stopped" >&2; exit 1; }
  sleep 0.1
done
cat "$name.out"
status=$(cat "$name.status")
rm -f "$name.out" "$name.status" "$name.cancel"
exit "$status"
