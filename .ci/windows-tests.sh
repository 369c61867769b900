#!/usr/bin/env bash
# Builds the Windows targets with mingw-w64 (build-win32/, build-win64/) and runs the 64-bit
# tests under Wine in a private, throw-away prefix. Exits non-zero when a test fails.
# Debian packages: cmake g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest wine
# wine64
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix wine wineserver; do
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

# The prefix's user folders link to $HOME, so both are private. Wine gets no display: a new
# console then runs without a window.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Wine's output goes to files: the server and the services it starts outlive the command that
# started them and would hold a pipe open. No Mono or Gecko: nothing here needs them.
echo "windows-tests: preparing a Wine prefix in $WINEPREFIX"
timeout 60 wineserver -p >"$scratch/wineserver.log" 2>&1
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot --init >"$scratch/wineboot.log" 2>&1 || {
  echo "windows-tests: wineboot failed or timed out:" >&2
  cat "$scratch/wineboot.log" >&2
  exit 1
}

status=0
timeout 900 ctest --test-dir build-win64 --output-on-failure --timeout 300 || status=$?
exit $status
