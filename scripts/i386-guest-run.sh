#!/usr/bin/env bash
# The Wine command of a session whose 32-bit programs run in the i386 machine (i386-guest.sh):
# runs the i386 Wine there on a Windows program, in the same folder and with the session's Wine
# settings, prints what it printed and exits with its status. A folder on the session's drive
# is copied into the machine's drive first, and removed there afterwards.
#   i386-guest-run.sh PROGRAM ARGUMENTS...
#   i386-guest-run.sh --wineserver ARGUMENTS...   runs the machine's Wine server instead
#   i386-guest-run.sh --detached LOG PROGRAM ARGUMENTS...
#       starts the program in the machine and returns at once; it runs on after the command,
#       its input open and empty for good, its output into the machine's file LOG
set -u
source "$(dirname "$0")/i386-guest.sh"
scratch=$(dirname "${I386_GUEST_JOBS:?no i386 machine runs for this session}")

# Single quotes hold anything for the machine's shell, but a single quote itself.
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

command=(/usr/lib/wine/wine) detached=""
case ${1:-} in
  --wineserver) command=(/usr/lib/wine/wineserver32); shift ;;
  --detached) detached=$2; shift 2 ;;
esac
job=$(
  here=$(quote "$PWD") copied=""
  case $PWD/ in "$scratch"/drive/?*)
    copied=yes
    echo "mkdir -p $here && cp -a $(quote "/share${PWD#"$scratch"}")/. $here/ || exit 126" ;;
  esac
  echo "cd $here || exit 126"
  for var in WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH HOME LC_ALL GTEST_FILTER \
    $(compgen -e PELAGROVE_); do
    [ -n "${!var+set}" ] && echo "export $var=$(quote "${!var}")"
  done
  # The machine reaches the host's X server at one forwarded address; its Wine has no 64-bit
  # server.
  echo "export DISPLAY=10.0.2.100:0 WINESERVER=/usr/lib/wine/wineserver32 PATH=/bin"
  words="${command[*]}"
  for arg in "$@"; do words+=" $(quote "$arg")"; done
  if [ -n "$detached" ]; then
    # Its input: a pipe whose writer never writes and never ends.
    echo "input=\$(mktemp -u /tmp/input.XXXXXX) && mkfifo \$input || exit 1"
    echo "setsid sleep 2147483647 >\$input &"
    echo "setsid $words <\$input >$(quote "$detached") 2>&1 &"
    exit
  fi
  echo "$words"
  echo 'status=$?'
  [ -z "$copied" ] || echo "cd / && rm -rf $here"
  echo 'exit $status'
)
run_in_i386_guest "$job"
