# Item 13: the main window's answer to posted messages while GO checks a skin of 5,000 files and
# the conversion runs and is judged, in the real windows: Qt on Linux (offscreen), Win32 under
# Wine. The longest wait of a posted message for the window's thread; target 100 ms.

# latency_once PROGRAM...: one run of a latency program; its figures into SAMPLES/latency.SIDE.*.
latency_once() {
  local side=$1
  shift
  "$@" >"$SAMPLES/latency.out" 2>&1 || { cat "$SAMPLES/latency.out"; fail "$*"; }
  local name
  for name in longest p99 took; do
    awk -v n="$name" '$1 == n { print $2 * 1000 }' "$SAMPLES/latency.out" \
      >>"$SAMPLES/latency.$side.$name"
  done
  grep '^last ' "$SAMPLES/latency.out" | cut -c6- >"$SAMPLES/latency.$side.last"
}

bench_latency() {
  echo "== 13. The main window's answer while a conversion with a skin of 5,000 files runs"
  build_windows
  build_windows_bench window_latency
  make_data firmware34 firmware 34
  make_dump "$DATA/firmware34"
  make_data skin5000-small skin 5000 512 16384
  rm -f "$SAMPLES"/latency.*
  local program=$DATA/latency-program i
  rm -rf "$program" && mkdir -p "$program"
  cp "$BIN/runbat" "$BIN/cramfsck" "$BIN/mkcramfs.exe" "$program/"
  start_wine
  mkdir -p "$WINE_DRIVE/program"
  cp "$BB_WINDOWS/bin/cramfsck.exe" "$BB_WINDOWS/bin/mkcramfs.exe" "$BB_WINDOWS/bench/window_latency.exe" \
    "$WINE_DRIVE/program/"
  cp "$DATA/firmware34.dump" "$WINE_DRIVE/old.dump"
  [ -d "$WINE_DRIVE/skin5000" ] || cp -r "$DATA/skin5000-small" "$WINE_DRIVE/skin5000"
  for ((i = 0; i < RUNS; i++)); do
    settle
    rm -f "$DATA/latency-new.dump" "$WINE_DRIVE/new.dump"
    QT_QPA_PLATFORM=offscreen latency_once qt "$TOOLS/window_latency" "$program" \
      "$DATA/firmware34.dump" "$DATA/latency-new.dump" "$DATA/skin5000-small"
    latency_once win32 "$WINE" 'D:\program\window_latency.exe' 'D:\program' 'D:\old.dump' \
      'D:\new.dump' 'D:\skin5000'
  done
  NOTES+=("Item 13, the last run's result lines: Qt \"$(cat "$SAMPLES/latency.qt.last")\";" \
    "Win32 \"$(cat "$SAMPLES/latency.win32.last")\".")
  row "13. Qt window: the longest wait of a posted event during a whole conversion (ms)" \
    "$SAMPLES/latency.qt.longest" 1000 "%.1f" 100
  row "  99th percentile (ms)" "$SAMPLES/latency.qt.p99" 1000 "%.1f" ""
  row "  the whole conversion, GO to the answer (ms)" "$SAMPLES/latency.qt.took" 1000 "%.0f" ""
  row "13. Win32 window under Wine: the longest wait of a posted message (ms)" \
    "$SAMPLES/latency.win32.longest" 1000 "%.1f" 100
  row "  99th percentile (ms)" "$SAMPLES/latency.win32.p99" 1000 "%.1f" ""
  row "  the whole conversion, GO to the answer (ms)" "$SAMPLES/latency.win32.took" 1000 "%.0f" ""
}
