#!/usr/bin/env bash
# Makes the Windows installer from a folder of the programs to ship, with msitools' wixl and the
# installer's source data/pelagrove.wxs (the programs, README-windows.txt, the Start-menu
# shortcut, the upgrade of older versions).
#   make-msi.sh FILES_DIR VERSION OUTPUT
# VERSION is the programs' own, MAJOR.MINOR.PATCH: Windows Installer compares the first three
# fields to tell an older version from a newer one.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -eq 3 ] || { echo "usage: make-msi.sh FILES_DIR VERSION OUTPUT" >&2; exit 2; }
files=$(cd "$1" && pwd) version=$2 output=$3
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "make-msi: the version must be MAJOR.MINOR.PATCH, not '$version'" >&2; exit 1; }
command -v wixl >/dev/null || { echo "make-msi: install wixl (Debian package wixl)" >&2; exit 1; }
case $output in /*) ;; *) output=$PWD/$output ;; esac

# wixl takes the files' paths relative to where it runs.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$files" "$work/files"
cp "$ROOT/data/icons/pelagrove.ico" "$work/"
rm -f "$output"
(cd "$work" && wixl -a x86 -D Version="$version" -D SourceDir=files -D IconFile=pelagrove.ico \
  -o "$output" "$ROOT/data/pelagrove.wxs") ||
  { echo "make-msi: wixl failed" >&2; rm -f "$output"; exit 1; }
