# Item 4: GO itself, on skins of 5,000 and 300 files, against its floor (Google Benchmark).

bench_go() {
  echo "== 4. GO itself (Google Benchmark)"
  make_data skin5000 skin 5000 1024 1048576
  make_data skin300 skin 300 1024 102400
  make_data small skin 10 100 1000
  [ -f "$DATA/small.dump" ] || /usr/sbin/mkfs.cramfs -b 4096 "$DATA/small" "$DATA/small.dump" >/dev/null
  "$TOOLS/go_bench" "$DATA/small.dump" "$DATA/skin5000" "$DATA/skin300" \
    --benchmark_filter='^(Go|Stat|One)' --benchmark_repetitions="$RUNS" \
    --benchmark_out="$SAMPLES/go.json" --benchmark_out_format=json \
    --benchmark_display_aggregates_only=true | grep -E "median|Benchmark"
  local name
  for name in GoStartingNothing/skin5000 GoStartingANoOpScript/skin5000 StatEveryFile/skin5000 \
    GoStartingNothing/skin300 OneSystemCall; do
    jq -r --arg name "$name" '.benchmarks[] | select(.name == $name and .run_type == "iteration")
      | .real_time' "$SAMPLES/go.json" >"$SAMPLES/go.${name//\//.}"
  done
  # Against its own floor, as item 6 is: the walk of the skin folder is most of GO's work.
  paste -d' ' "$SAMPLES/go.GoStartingNothing.skin5000" "$SAMPLES/go.StatEveryFile.skin5000" |
    awk '{ print $1 / $2 }' >"$SAMPLES/go.ratio"
  row "4. GO, skin of 5,000 files, starting nothing ÷ one fstatat per file (ratio)" \
    "$SAMPLES/go.ratio" 1 "%.3f" 1.3
  row "  GO, skin of 5,000 files, starting nothing (ms)" "$SAMPLES/go.GoStartingNothing.skin5000" 1 "%.2f" ""
  row "  the same, starting a no-op script (ms)" "$SAMPLES/go.GoStartingANoOpScript.skin5000" 1 "%.2f" ""
  row "  floor of the checks: one fstatat per file (ms)" "$SAMPLES/go.StatEveryFile.skin5000" 1 "%.2f" ""
  row "  GO, skin of 300 files, starting nothing (ms)" "$SAMPLES/go.GoStartingNothing.skin300" 1 "%.2f" ""
  row "  one system call, getppid (µs)" "$SAMPLES/go.OneSystemCall" 1 "%.2f" ""
}
