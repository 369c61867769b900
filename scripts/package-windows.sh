#!/usr/bin/env bash
# Makes dist/pelagrove-windows.zip: the 32-bit pelagrove.exe (the program's target, statically
# linked) with README-windows.txt. Builds build-win32/ with mingw-w64 first.
# Debian packages: cmake g++-mingw-w64-i686-posix zip
source "$(dirname "$0")/common.sh"
command -v zip >/dev/null || { echo "package-windows: install zip" >&2; exit 1; }

dir="$ROOT/build-win32"
toolchain=()
[ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake")
cmake -S "$ROOT" -B "$dir" "${toolchain[@]}"
cmake --build "$dir" -j2 --target pelagrove
sh "$ROOT/tests/win32/check_imports.sh" i686-w64-mingw32-objdump "$dir/bin/pelagrove.exe" >/dev/null ||
  { echo "package-windows: pelagrove.exe needs more than Windows' own DLLs" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$dir/bin/pelagrove.exe" "$stage/"
i686-w64-mingw32-strip "$stage/pelagrove.exe"
cat >"$stage/README-windows.txt" <<'TEXT'
Pelagrove replaces the skin inside a firmware dump (a cramfs image in a .dump file).

Put Windows builds of the two cramfs tools beside pelagrove.exe, in the same folder:
  cramfsck       (unpacks an image: cramfsck -x FOLDER IMAGE)
  mkcramfs.exe   (packs a folder:   mkcramfs.exe -q FOLDER IMAGE)
They are not part of this package.

Choose the old dump, name the new dump, choose the folder that holds the new skin files, and
press GO. The program writes run.bat beside itself and runs it in a console window: it unpacks
the old dump into the folder "cramfs" there, copies the skin into cramfs\usr\gp2x, packs the new
dump and removes the cramfs folder. The log says when the new dump is written, or why not.
The folder of pelagrove.exe must be writable.
TEXT
sed -i 's/$/\r/' "$stage/README-windows.txt"
mkdir -p "$ROOT/dist"
rm -f "$ROOT/dist/pelagrove-windows.zip"
(cd "$stage" && zip -q -X "$ROOT/dist/pelagrove-windows.zip" pelagrove.exe README-windows.txt)
echo "package-windows: $ROOT/dist/pelagrove-windows.zip"
