#!/bin/sh
# Runs a Windows program under Wine for CTest. Wine's output goes to a file first: a process
# that Wine starts along the way (a console, a service) may outlive the program, and it must
# not hold CTest's pipe open.
log=$(mktemp) || exit 1
wine "$@" >"$log" 2>&1 </dev/null
status=$?
cat "$log"
rm -f "$log"
exit $status
