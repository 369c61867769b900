#!/usr/bin/env bash
# Makes dist/pelagrove-windows.zip: the 32-bit pelagrove.exe, pelagrove-cli.exe and the cramfs tools cramfsck.exe and
# mkcramfs.exe (statically linked, Windows' own DLLs only) with README-windows.txt; and beside it
# the installer dist/pelagrove-VERSION-x86.msi of the same files (make-msi.sh), VERSION being
# the programs' own, the project's version in CMakeLists.txt. Builds build-win32/ with mingw-w64
# first.
#   package-windows.sh                     builds build-win32/ and packages it into dist/
#   package-windows.sh BUILD_DIR DIST_DIR  packages a 32-bit build as it is, into DIST_DIR
# Debian packages: cmake g++-mingw-w64-i686-posix zip wixl
source "$(dirname "$0")/common.sh"
command -v zip >/dev/null || { echo "package-windows: install zip" >&2; exit 1; }

if [ $# -eq 0 ]; then
  dir="$ROOT/build-win32" dist="$ROOT/dist"
  toolchain=()
  [ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake")
  cmake -S "$ROOT" -B "$dir" "${toolchain[@]}"
  cmake --build "$dir" -j2 --target pelagrove pelagrove-cli cramfsck mkcramfs
else
  dir=$(cd "$1" && pwd) dist=$2
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
[ -n "$version" ] || { echo "package-windows: no project version in $dir/CMakeCache.txt" >&2; exit 1; }
PROGRAMS=(pelagrove.exe:gui pelagrove-cli.exe:console cramfsck.exe:console mkcramfs.exe:console)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for entry in "${PROGRAMS[@]}"; do
  program=${entry%%:*} subsystem=${entry#*:}
  sh "$ROOT/tests/win32/check_imports.sh" i686-w64-mingw32-objdump "$dir/bin/$program" \
    "$subsystem" >/dev/null ||
    { echo "package-windows: $program needs more than Windows' own DLLs" >&2; exit 1; }
  cp "$dir/bin/$program" "$stage/"
  i686-w64-mingw32-strip "$stage/$program"
done
cat >"$stage/README-windows.txt" <<'TEXT'
Pelagrove replaces the skin inside a firmware dump (a cramfs image in a .dump file).

Everything it needs is in this package: keep the four programs together in one folder.
  pelagrove.exe      the program
  pelagrove-cli.exe  the same conversion from a command line (pelagrove-cli --help)
  cramfsck.exe       unpacks an image:  cramfsck -x FOLDER IMAGE
  mkcramfs.exe       packs a folder:    mkcramfs.exe -q FOLDER IMAGE
The tools keep what a Windows disk cannot hold (owners, modes, device nodes, links) in the file
FOLDER.cramfs-attributes beside the unpacked folder, so a new dump keeps every entry of the old one
that the skin does not replace, and the old dump's format (byte order, padding, name, edition),
its U-Boot uImage header and what follows its file system (erased flash, a settings block).

Choose the old dump, name the new dump, choose the folder that holds the new skin files, and
press GO. The program writes the script run.bat and runs it in a console window: it unpacks
the old dump into the folder "cramfs", copies the skin into cramfs\usr\gp2x, packs the new dump
and removes the cramfs folder. The log and a box say when the new dump is written, or why not;
Ctrl+C in the box copies its text. The run's files (run.bat, run.log, run.answers, run.journal
and the cramfs folder) lie in the folder of pelagrove.exe where you may write there, else in
%LOCALAPPDATA%\Pelagrove; the file dialogs then start in your Documents, and the folder chooser
and relative names in your user folder. The new image is written to NAME.staged beside the new
dump and replaces an earlier new dump only once it is proven; a failed run leaves the earlier
one as it was. Closing the window during a run is safe: the next start judges that run and says
so in the log.

Names may hold any character Windows allows, but the command interpreter reads run.bat in the
console's code page (437 on a US Windows): GO refuses a path with a character that page lacks
and names it, e.g. "日 (U+65E5)". The script answers xcopy's one question (is usr\gp2x a file
or a folder?) from run.answers beside run.bat: "D", a folder.

From a command prompt, one conversion without the window:
  pelagrove-cli [-q|--quiet] [--wait] [--] OLD-DUMP NEW-DUMP SKIN-DIR
It prints what the log would show, runs the script in the same console, and prints the result
line (-q: the result line alone). Exit status: 0 written, 1 the conversion failed, 2 GO refused,
3 a usage error, 4 a conversion runs already (--wait: wait until it has ended instead).
pelagrove-cli --help says more.

Installing instead of unpacking: pelagrove-VERSION-x86.msi holds the same files.
  For you alone, without administrator rights: open it, or  msiexec /i pelagrove-VERSION-x86.msi
    The programs go to %LOCALAPPDATA%\Programs\Pelagrove.
  For every user: the same from an elevated command prompt, or as an administrator
    msiexec /i pelagrove-VERSION-x86.msi ALLUSERS=1 /qn
    The programs go to Program Files.
It puts "Pelagrove" in the Start menu and in "Apps & features", where it is uninstalled; a newer
version installs over an older one. Uninstalling removes the programs, the shortcut and the
folder; %LOCALAPPDATA%\Pelagrove and your dumps stay.
TEXT
sed -i -e "s/pelagrove-VERSION-x86/pelagrove-$version-x86/g" -e 's/$/\r/' "$stage/README-windows.txt"
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
rm -f "$dist/pelagrove-windows.zip"
(cd "$stage" && zip -q -X "$dist/pelagrove-windows.zip" pelagrove.exe pelagrove-cli.exe cramfsck.exe mkcramfs.exe \
  README-windows.txt)
echo "package-windows: $dist/pelagrove-windows.zip"
bash "$ROOT/scripts/make-msi.sh" "$stage" "$version" "$dist/pelagrove-$version-x86.msi"
echo "package-windows: $dist/pelagrove-$version-x86.msi"
