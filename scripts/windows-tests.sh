#!/usr/bin/env bash
# Builds the Windows targets with mingw-w64 (build-win32/, build-win64/), checks that both
# programs import only Windows' own DLLs, and runs the 64-bit tests under Wine in a private,
# throw-away prefix, with a private X server for the windows. Exits non-zero when a test fails.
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

# The 32-bit program cannot run here; its import table is checked all the same.
status=0
ctest --test-dir build-win32 --output-on-failure -R imports || status=$?

# The prefix's user folders link to $HOME, so both are private.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all WINEARCH=win64
unset WAYLAND_DISPLAY
mkdir -p "$HOME" "$WINEPREFIX"
xvfb_pid=
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Wine needs a display for windows. -noreset: without it the server resets whenever its last
# client leaves, and a program connecting in that moment fails.
# The server picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"

# Wine's output goes to files: the server and the services it starts outlive the command that
# started them and would hold a pipe open. No Mono or Gecko: nothing here needs them.
echo "windows-tests: preparing a Wine prefix in $WINEPREFIX"
timeout 60 wineserver -p >"$scratch/wineserver.log" 2>&1
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot --init >"$scratch/wineboot.log" 2>&1 || {
  echo "windows-tests: wineboot failed or timed out:" >&2
  cat "$scratch/wineboot.log" >&2
  exit 1
}

timeout 600 ctest --test-dir build-win64 --output-on-failure --timeout 300 || status=$?
exit $status
