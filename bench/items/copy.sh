# Item 2: the copy alone, runbat's xcopy /s /y against cp -a, on a skin of 5,000 files.

copy_by_program() { "$BIN/runbat" "$DATA/copy.bat"; }
copy_by_hand() { cp -a "$DATA/skin5000/." "$DATA/copy"; }

bench_copy() {
  echo "== 2. The copy alone: runbat's xcopy /s /y against cp -a, 5,000 files"
  make_data skin5000 skin 5000 1024 1048576
  # The copy line as run.bat has it.
  printf '%%SystemRoot%%\\system32\\xcopy /s /y "%s\\*.*" "%s"\r\n' "$DATA/skin5000" "$DATA/copy" \
    >"$DATA/copy.bat"
  pairs copy settle copy_by_program copy_by_hand
  row "2. Copy, xcopy /s /y ÷ cp -a, 5,000 files (ratio)" "$SAMPLES/copy.ratio" 1 "%.3f" 1.2
  row "  the same, ratio of processor times" "$SAMPLES/copy.cpu-ratio" 1 "%.3f" ""
  row "  xcopy /s /y in runbat (ms)" "$SAMPLES/copy.a" 1000 "%.0f" ""
  row "  cp -a (ms)" "$SAMPLES/copy.b" 1000 "%.0f" ""
}
