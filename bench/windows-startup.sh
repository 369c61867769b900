#!/usr/bin/env bash
# Start-up of the Windows program under Wine: from starting it to its main window being mapped,
# beside a bare Win32 window of the same kind (the floor: starting any Win32 program under Wine).
# Prints each pair, the medians and the median ratio (target: at most 1.2).
#   bash bench/windows-startup.sh        RUNS=N pairs (7 by default)
# Builds its own x86_64 Release build in build-bench-win64/; runs Wine in a throw-away prefix
# with a private Xvfb. Debian packages: the Windows ones of scripts/common.sh, xvfb, xdotool.
source "$(dirname "$0")/../scripts/common.sh"
export LC_ALL=C
RUNS=${RUNS:-7}
BB="$ROOT/build-bench-win64"

fail() {
  echo "windows-startup: $*" >&2
  exit 1
}

for tool in wine wineserver Xvfb xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

toolchain=()
[ -f "$BB/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake")
cmake -S "$ROOT" -B "$BB" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DPELAGROVE_TESTS=OFF \
  -DPELAGROVE_BENCH=ON >/dev/null
cmake --build "$BB" -j2 --target pelagrove bare_win32_window >/dev/null

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEDEBUG=-all WINEARCH=win64
mkdir -p "$HOME" "$WINEPREFIX"
xvfb_pid=
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"
# A server that stays for both sides, as on a desktop where Wine is in use already.
wineserver -p >/dev/null 2>&1
WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot --init >/dev/null 2>&1 ||
  fail "wineboot failed"

# start_once PROGRAM CAPTION: microseconds from starting PROGRAM to its window being mapped.
start_once() {
  local program=$1 caption=$2 start=${EPOCHREALTIME/./} pid deadline
  wine "$program" >/dev/null 2>&1 &
  pid=$!
  deadline=$((start + 30000000))
  until xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || fail "$program ended before showing its window"
    ((${EPOCHREALTIME/./} < deadline)) || fail "$program showed no window in 30 s"
  done
  ELAPSED=$((${EPOCHREALTIME/./} - start))
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  while xdotool search --name "^$caption\$" >/dev/null 2>&1; do sleep 0.05; done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

program="$BB/bin/pelagrove.exe" floor="$BB/bench/bare_win32_window.exe"
start_once "$program" "Pelagrove by marvoth"  # warm-up: the first start fills the caches
start_once "$floor" "Bare Win32 window"
: >"$scratch/a" && : >"$scratch/b" && : >"$scratch/ratio"
for ((i = 0; i < RUNS; i++)); do
  # Alternate which side goes first: the machine is shared and noisy.
  if ((i % 2)); then
    start_once "$floor" "Bare Win32 window" && b=$ELAPSED
    start_once "$program" "Pelagrove by marvoth" && a=$ELAPSED
  else
    start_once "$program" "Pelagrove by marvoth" && a=$ELAPSED
    start_once "$floor" "Bare Win32 window" && b=$ELAPSED
  fi
  echo "$a" >>"$scratch/a" && echo "$b" >>"$scratch/b"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }' >>"$scratch/ratio"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "run: program %.0f ms, bare window %.0f ms, ratio %.2f\n", a / 1000, b / 1000, a / b }'
done
printf 'median: program %.0f ms, bare Win32 window %.0f ms, ratio %.2f (target <= 1.2)\n' \
  "$(median <"$scratch/a" | awk '{ print $1 / 1000 }')" \
  "$(median <"$scratch/b" | awk '{ print $1 / 1000 }')" "$(median <"$scratch/ratio")"
