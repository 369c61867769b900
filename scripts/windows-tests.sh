#!/usr/bin/env bash
# Builds the Windows targets with mingw-w64 (build-win32/, build-win64/) and runs both builds'
# tests: the 32-bit ones, the programs that ship, and the 64-bit ones, under Wine in a private,
# throw-away prefix that sees none of the host's folders (wine-session.sh), with a private X
# server for the windows. Where the kernel runs no 32-bit code, the 32-bit tests run under
# qemu-user (qemu-i386.sh). Exits non-zero when a test fails.
#   windows-tests.sh          both builds and their tests
#   windows-tests.sh i686     the 32-bit build and its tests alone
# Called by test.sh, which installs what it needs (common.sh's package lists); run alone, it
# only builds and tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# The 32-bit tests in a Wine session of their own, as qemu-i386.sh runs them. Under qemu-user a
# 32-bit Wine process with threads at work crashes the emulator now and then (qemu-user 7.2:
# futex errors, "uncaught target signal 11"; seen in one run in three of the conversion suite):
# only the suites that run no such process are run there, the others are named as skipped; the
# 64-bit build runs them all.
if [ "${1:-}" = --under-qemu ]; then
  source scripts/wine-session.sh
  start_wine_session windows-tests-i686
  [ -n "$WINE_RUNS_32BIT" ] || { echo "windows-tests: 32-bit Wine does not start under qemu-user" >&2; exit 1; }
  echo "windows-tests: SKIPPED under qemu-user, as the emulator crashes on their threads now and"
  echo "  then: win32_forms_tests, win32_conversion_tests, win32_cli_tests, win32_pack_tests."
  export PELAGROVE_PACK_THREADS=1
  exec timeout 1200 ctest --test-dir build-win32 --output-on-failure --timeout 600 \
    -R '^(cli_options_tests|form_rules_tests|win32_tests|.*_imports_windows_dlls_only)$'
fi
only=${1:-}

for tool in cmake i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver Xvfb; do
  command -v "$tool" >/dev/null || { echo "windows-tests: $tool is missing" >&2; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "windows-tests: install googletest" >&2; exit 1; }

targets=(i686:build-win32 x86_64:build-win64)
[ "$only" = i686 ] && targets=(i686:build-win32)
for target in "${targets[@]}"; do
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
  echo "windows-tests: the 32-bit tests run under Wine on this kernel's own 32-bit support"
  timeout 600 ctest --test-dir build-win32 --output-on-failure --timeout 300 || status=$?
else
  echo "windows-tests: this kernel runs no 32-bit code: the 32-bit tests run under qemu-user"
  qemu=0
  bash scripts/qemu-i386.sh bash scripts/windows-tests.sh --under-qemu || qemu=$?
  if [ $qemu -eq 125 ]; then
    # Without wine32 or qemu-user only the 32-bit program's import table can be checked.
    echo "windows-tests: SKIPPED the 32-bit tests: neither this kernel nor qemu-user runs them"
    echo "  here (they need wine32:i386 and qemu-user-static). Imports only."
    ctest --test-dir build-win32 --output-on-failure -R imports || status=$?
  elif [ $qemu -ne 0 ]; then
    status=$qemu
  fi
fi
if [ "$only" != i686 ]; then
  timeout 600 ctest --test-dir build-win64 --output-on-failure --timeout 300 || status=$?
fi
exit $status
