#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest: a copy of the files of its folder (the program and
# its companions) on the Wine session's drive, since the session's Windows programs see no other
# host folder. Starts a session of its own when none runs (scripts/windows-tests.sh starts one
# for all the tests).
#   wine-run.sh PROGRAM ARGUMENTS...
set -u
program=$1
shift
source "$(dirname "$0")/../scripts/wine-session.sh"
[ -n "${WINE_DRIVE:-}" ] || start_wine_session wine-run >/dev/null
copy=$(copy_to_wine_drive "$(dirname "$program")" "$(basename "$program")") || exit 1

# Wine's output goes to a file first: a process that Wine starts along the way (a console, a
# service) may outlive the program, and it must not hold CTest's pipe open.
log=$(mktemp) || exit 1
(cd "$copy" && "$WINE" "$copy/$(basename "$program")" "$@") >"$log" 2>&1 </dev/null
status=$?
cat "$log"
rm -rf "$log" "$copy"
exit $status
