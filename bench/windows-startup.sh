#!/usr/bin/env bash
# Start-up of the Windows program under Wine: from starting it to its main window being mapped,
# beside a bare Win32 window of the same kind (the floor: starting any Win32 program under Wine).
# Prints each pair, the medians and the median ratio (target: at most 1.2).
#   bash bench/windows-startup.sh        RUNS=N pairs (7 by default)
# Builds its own x86_64 Release build in build-bench-win64/; runs copies of the two programs in
# a throw-away Wine prefix that sees none of the host's folders, with a private Xvfb.
# Debian packages: the Windows ones of scripts/common.sh, xvfb, xdotool.
source "$(dirname "$0")/../scripts/common.sh"
RUNS=${RUNS:-7}
BB="$BUILD_WINDOWS_BENCH"

fail() {
  echo "windows-startup: $*" >&2
  exit 1
}

for tool in wine wineserver Xvfb xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

build_windows_bench pelagrove bare_win32_window

source "$ROOT/scripts/wine-session.sh"
start_wine_session windows-startup

# start_once PROGRAM CAPTION: microseconds from starting PROGRAM to its window being mapped.
start_once() {
  local program=$1 caption=$2 start=${EPOCHREALTIME/./} pid deadline
  "$WINE" "$program" >/dev/null 2>&1 &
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

program=$(copy_to_wine_drive "$BB/bin")/pelagrove.exe
floor=$(copy_to_wine_drive "$BB/bench")/bare_win32_window.exe
start_once "$program" "Pelagrove by marvoth"  # warm-up: the first start fills the caches
start_once "$floor" "Bare Win32 window"
: >"$WINE_SCRATCH/a" && : >"$WINE_SCRATCH/b" && : >"$WINE_SCRATCH/ratio"
for ((i = 0; i < RUNS; i++)); do
  # Alternate which side goes first: the machine is shared and noisy.
  if ((i % 2)); then
    start_once "$floor" "Bare Win32 window" && b=$ELAPSED
    start_once "$program" "Pelagrove by marvoth" && a=$ELAPSED
  else
    start_once "$program" "Pelagrove by marvoth" && a=$ELAPSED
    start_once "$floor" "Bare Win32 window" && b=$ELAPSED
  fi
  echo "$a" >>"$WINE_SCRATCH/a" && echo "$b" >>"$WINE_SCRATCH/b"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f\n", a / b }' >>"$WINE_SCRATCH/ratio"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "run: program %.0f ms, bare window %.0f ms, ratio %.2f\n", a / 1000, b / 1000, a / b }'
done
printf 'median: program %.0f ms, bare Win32 window %.0f ms, ratio %.2f (target <= 1.2)\n' \
  "$(median <"$WINE_SCRATCH/a" | awk '{ print $1 / 1000 }')" \
  "$(median <"$WINE_SCRATCH/b" | awk '{ print $1 / 1000 }')" "$(median <"$WINE_SCRATCH/ratio")"
