#!/usr/bin/env bash
# Builds the Windows targets with mingw-w64 (build-win32/, build-win64/) and runs both builds'
# tests: the 32-bit ones, the programs that ship, and the 64-bit ones, under Wine in a private,
# throw-away prefix that sees none of the host's folders (wine-session.sh), with a private X
# server for the windows. Exits non-zero when a test fails.
# Called by test.sh, which installs what it needs (common.sh's package lists); run alone, it
# only builds and tests.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver Xvfb; do
  command -v "$tool" >/dev/null || { echo "windows-tests: $tool is missing" >&2; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "windows-tests: install googletest" >&2; exit 1; }

for target in i686:build-win32 x86_64:build-win64; do
  arch=${target%%:*} dir=${target#*:} toolchain=()
  # The toolchain counts only when a build directory is first configured.
  [ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake")
  cmake -S . -B "$dir" "${toolchain[@]}"
  cmake --build "$dir" -j2
done

source scripts/wine-session.sh
start_wine_session windows-tests

status=0
if [ -n "$WINE_RUNS_32BIT" ]; then
  timeout 600 ctest --test-dir build-win32 --output-on-failure --timeout 300 || status=$?
else
  # Without wine32, or on a kernel that runs no 32-bit code (ia32_emulation off), only the
  # 32-bit program's import table can be checked.
  echo "windows-tests: SKIPPED the 32-bit tests under Wine: this machine runs no 32-bit Windows"
  echo "  programs (they need wine32:i386 and a kernel that runs 32-bit code). Imports only."
  ctest --test-dir build-win32 --output-on-failure -R imports || status=$?
fi
timeout 600 ctest --test-dir build-win64 --output-on-failure --timeout 300 || status=$?
exit $status
