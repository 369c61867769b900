#!/usr/bin/env bash
# A program folder the user may not write, under Wine: the command line converts a real dump with
# the run's own files in %LOCALAPPDATA%\Pelagrove, the tools run from where they stand, and
# nothing lands in the program's folder. Wine runs as `nobody` in a prefix of its own, since the
# folder's permissions bind a normal user only; skipped (77) where the test cannot change user.
#   read_only_folder_test.sh BIN_DIR OLD_DUMP
set -u
bin=$1 old_dump=$2
wine=/usr/lib/wine/wine64
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || [ ! -x "$wine" ]; then
  echo "SKIPPED: this test runs Wine as nobody, which needs root, setpriv and wine64"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/program" "$work/data/skin/menu"
cp "$bin/pelagrove-cli.exe" "$bin/cramfsck.exe" "$bin/mkcramfs.exe" "$work/program/"
cp "$old_dump" "$work/data/old.dump"
echo png >"$work/data/skin/menu/bg.png"
chmod 755 "$work" "$work/program"
chown -R nobody: "$work/home" "$work/data"

as_user() {
  (cd "$work/home" && setpriv --reuid=nobody --regid=nogroup --clear-groups env -i \
    HOME="$work/home" WINEPREFIX="$work/home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
    WINESERVER=/usr/lib/wine/wineserver64 PATH=/usr/bin:/bin "$wine" "$@")
}
fail() { echo "FAILED: $*"; exit 1; }

as_user wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }
# No drive onto the host's root: Wine shows a Unix link as a folder, and a removal by Windows
# code would follow it. The test's folder is drive D:.
as_user wineserver -k >/dev/null 2>&1
rm -f "$work/home/prefix/dosdevices/z:" && ln -s "$work" "$work/home/prefix/dosdevices/d:" ||
  fail "the prefix's drives"
on_d() { local path=${1#"$work"}; echo "D:${path//\//\\}"; }
status=0
as_user "$(on_d "$work/program/pelagrove-cli.exe")" "$(on_d "$work/data/old.dump")" \
  "$(on_d "$work/data/new.dump")" "$(on_d "$work/data/skin")" >"$work/out" 2>"$work/err" || status=$?
as_user wineserver -k >/dev/null 2>&1
[ "$status" -eq 0 ] || { cat "$work/out" "$work/err"; fail "pelagrove-cli exited $status"; }
grep -q '^New dump written: ' "$work/out" || { cat "$work/out" "$work/err"; fail "no result line"; }
state="$work/home/prefix/drive_c/users/nobody/AppData/Local/Pelagrove"
[ -f "$state/run.bat" ] || fail "no run.bat in $state"
grep -q 'AppData\\Local\\' "$state/run.bat" || fail "the script does not work in the user's folder"
left=$(ls -A "$work/program" | grep -v -x -e pelagrove-cli.exe -e cramfsck.exe -e mkcramfs.exe)
[ -z "$left" ] || fail "written into the program's folder: $left"
# The camera's dump: a uImage header of 64 bytes before the image.
dd if="$work/data/new.dump" of="$work/image" bs=64 skip=1 2>/dev/null
/usr/sbin/fsck.cramfs "$work/image" >/dev/null 2>&1 || fail "fsck.cramfs does not read the new dump"
echo "PASSED: $(cat "$work/out")"
