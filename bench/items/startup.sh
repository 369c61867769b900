# Item 3: the program's start-up to its main window mapped, beside a bare Qt window, on a
# private X server.

# start_once PROGRAM CAPTION: from starting PROGRAM to its window CAPTION being mapped, seen
# from outside; then its peak resident memory so far. Leaves ELAPSED (µs) and PEAK_KB.
start_once() {
  local program=$1 caption=$2 start=${EPOCHREALTIME/./} pid deadline
  "$program" >/dev/null 2>&1 &
  pid=$!
  deadline=$((start + 20000000))
  until xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || fail "$program ended before showing its window"
    ((${EPOCHREALTIME/./} < deadline)) || fail "$program showed no window in 20 s"
  done
  ELAPSED=$((${EPOCHREALTIME/./} - start))
  sleep 0.5  # let it settle: the peak of a start, not of its first half
  PEAK_KB=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

bench_startup() {
  echo "== 3. Start-up under Xvfb, beside a bare Qt window"
  [ -x "$BIN/pelagrove" ] || { echo "no program in this build: skipped"; return 0; }
  start_display
  rm -f "$SAMPLES"/start.*
  local i side
  local -A program=([a]="$BIN/pelagrove" [b]="$TOOLS/bare_window")
  local -A caption=([a]="$CAPTION" [b]="Bare Qt window")
  for side in a b; do start_once "${program[$side]}" "${caption[$side]}"; done  # warm-up
  for ((i = 0; i < RUNS; i++)); do
    for side in $( ((i % 2)) && echo b a || echo a b); do
      start_once "${program[$side]}" "${caption[$side]}"
      echo "$ELAPSED" >>"$SAMPLES/start.$side"
      echo "$PEAK_KB" >>"$SAMPLES/start.$side-memory"
    done
  done
  paste "$SAMPLES/start.a" "$SAMPLES/start.b" | awk '{ print $1 / $2 }' >"$SAMPLES/start.ratio"
  row "3. Start-up to the main window mapped (ms)" "$SAMPLES/start.a" 1000 "%.0f" 300
  row "  peak memory, VmHWM (MB)" "$SAMPLES/start.a-memory" 1024 "%.1f" 80
  row "  a bare Qt window, the floor (ms)" "$SAMPLES/start.b" 1000 "%.0f" ""
  row "  a bare Qt window, peak memory (MB)" "$SAMPLES/start.b-memory" 1024 "%.1f" ""
  row "  start-up ÷ bare Qt window (ratio)" "$SAMPLES/start.ratio" 1 "%.2f" ""
}
