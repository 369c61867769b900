#!/bin/sh
# Fails unless the program carries ICO as its icon number 1, the one Explorer shows for the
# program file and its windows load (wrestool, of icoutils, reads it back as an .ico file).
# Usage: check_icon.sh PROGRAM ICO
program=$1 ico=$2
found=$(mktemp)
trap 'rm -f "$found"' EXIT
wrestool -x --type=14 --name=1 -o "$found" "$program" && [ -s "$found" ] ||
  { echo "$program has no icon number 1"; exit 1; }
# wrestool pads the last image: the icon's own bytes come first.
cmp -n "$(wc -c <"$ico")" "$ico" "$found" || { echo "$program carries another icon"; exit 1; }
echo "ok: $program carries $ico"
