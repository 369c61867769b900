#!/usr/bin/env bash
# Builds the Windows targets with mingw-w64 (build-win32/, build-win64/) and runs both builds'
# tests: the 32-bit ones, the programs that ship, and the 64-bit ones, under Wine in a private,
# throw-away prefix that sees none of the host's folders (wine-session.sh), with a private X
# server for the windows. Where the kernel runs no 32-bit code, the 32-bit tests run in an i386
# machine under qemu-system-i386 (i386-guest.sh). Exits non-zero when a test fails.
#   windows-tests.sh          both builds and their tests
#   windows-tests.sh i686     the 32-bit build and its tests alone
#   windows-tests.sh x86_64   the 64-bit build and its tests alone
# Called by test.sh, which installs what it needs (common.sh's package lists); run alone, it
# only builds and tests.
set -euo pipefail
cd "$(dirname "$0")/.."

build() {
  local arch=$1 dir=$2 toolchain=()
  # The toolchain counts only when a build directory is first configured.
  [ -f "$dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake")
  cmake -S . -B "$dir" "${toolchain[@]}"
  cmake --build "$dir" -j2
}

# The 32-bit tests in the i386 machine (i386-guest.sh), in a Wine session of their own, the
# windows' among them: the session starts Wine's desktop itself and keeps it (wine-session.sh).
# Every program runs there under full software emulation, many times slower: the tests wait
# that many times longer for what they start.
if [ "${1:-}" = --in-i386-guest ]; then
  build i686 build-win32
  source scripts/wine-session.sh
  prepare_i386_guest "$I386_GUEST_DIR" || exit 1
  start_wine_session windows-tests-i686 i386-guest
  [ -n "$WINE_RUNS_32BIT" ] || { echo "windows-tests: 32-bit Wine does not start in the i386 machine" >&2; exit 1; }
  export PELAGROVE_TEST_PATIENCE=20
  # Of the windows' tests, one cannot end there: it fills the chooser's tree with 700 folders,
  # and Wine's tree view lays out all its rows again at each turn of the listing, which takes
  # seconds a turn under emulation: hours in all.
  big_folder=FormsTest.a_big_folder_fills_in_over_turns_of_the_message_loop_in_order
  export GTEST_FILTER=-$big_folder
  echo "windows-tests: SKIPPED in the i386 machine: $big_folder (700 folders in Wine's"
  echo "  tree view take hours under emulation); the 64-bit build runs it."
  # Not exec: the session's end (its exit step) stops the machine and removes the scratch folder.
  status=0
  [ -z "${I686_TESTS_BEGAN:-}" ] || touch "$I686_TESTS_BEGAN"
  timeout 5400 ctest --test-dir build-win32 --output-on-failure --timeout 3000 || status=$?
  exit $status
fi
only=${1:-}

for tool in cmake i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver Xvfb; do
  command -v "$tool" >/dev/null || { echo "windows-tests: $tool is missing" >&2; exit 1; }
done
[ -f /usr/src/googletest/CMakeLists.txt ] || { echo "windows-tests: install googletest" >&2; exit 1; }

# Where the 32-bit tests run: on the host when its kernel runs 32-bit code, else in the machine.
status=0 on_host=""
if [ "$only" != x86_64 ]; then
  if [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "windows-tests: the 32-bit tests run under Wine on this kernel's own 32-bit support"
    build i686 build-win32
    on_host=yes
  elif [ -x /usr/lib/wine/wine ] && command -v qemu-system-i386 >/dev/null; then
    echo "windows-tests: this kernel runs no 32-bit code: the 32-bit tests run in an i386 machine"
    echo "  under qemu-system-i386 (software emulation; scripts/i386-guest.sh)"
    # The emulated machine, or Wine in it, now and then dies while the session starts, before
    # any test has run: such a start is tried once more. A test's failure is never retried.
    began=$(mktemp -u)
    for attempt in 1 2; do
      status=0
      I686_TESTS_BEGAN=$began bash scripts/windows-tests.sh --in-i386-guest || status=$?
      [ "$status" -ne 0 ] && [ ! -e "$began" ] && [ "$attempt" -eq 1 ] || break
      echo "windows-tests: the i386 machine's Wine session did not start; starting it once more"
    done
    rm -f "$began"
  else
    build i686 build-win32
    echo "windows-tests: SKIPPED the 32-bit tests: neither this kernel nor an i386 machine runs"
    echo "  them here (they need wine32:i386, and qemu-system-x86 where the kernel runs no"
    echo "  32-bit code). Imports only."
    ctest --test-dir build-win32 --output-on-failure -R imports || status=$?
  fi
fi
[ "$only" = i686 ] || build x86_64 build-win64

if [ -n "$on_host" ] || [ "$only" != i686 ]; then
  source scripts/wine-session.sh
  start_wine_session windows-tests
  if [ -n "$on_host" ]; then
    [ -n "$WINE_RUNS_32BIT" ] || { echo "windows-tests: 32-bit Wine does not start" >&2; exit 1; }
    timeout 900 ctest --test-dir build-win32 --output-on-failure --timeout 300 || status=$?
  fi
  if [ "$only" != i686 ]; then
    timeout 900 ctest --test-dir build-win64 --output-on-failure --timeout 300 || status=$?
  fi
fi
exit $status
