# Item 6: the dumps' checks on the largest cramfs image: GO's and the result check's, each
# against its floor (Google Benchmark).

bench_checks() {
  echo "== 6. The dumps' checks: a 256 MiB old dump and 5,000 skin files"
  make_data skin5000 skin 5000 1024 1048576
  make_large_dump
  "$TOOLS/go_bench" "$DATA/large.dump" "$DATA/skin5000" \
    --benchmark_filter='^(GoStartingNothing|Crc32AndStat|Sha256AndStat|CheckTheNewDump|DecompressBothDumps)' \
    --benchmark_repetitions="$RUNS" --benchmark_out="$SAMPLES/checks.json" \
    --benchmark_out_format=json --benchmark_display_aggregates_only=true | grep -E "median|Bench"
  local name
  for name in GoStartingNothing/skin5000 Crc32AndStatEveryFile/skin5000 \
    Sha256AndStatEveryFile/skin5000 CheckTheNewDump \
    DecompressBothDumps; do
    jq -r --arg name "$name" '.benchmarks[] | select(.name == $name and .run_type == "iteration")
      | .real_time' "$SAMPLES/checks.json" >"$SAMPLES/checks.${name//\//.}"
  done
  paste -d' ' "$SAMPLES/checks.GoStartingNothing.skin5000" \
    "$SAMPLES/checks.Crc32AndStatEveryFile.skin5000" | awk '{ print $1 / $2 }' >"$SAMPLES/checks.go.ratio"
  paste -d' ' "$SAMPLES/checks.GoStartingNothing.skin5000" \
    "$SAMPLES/checks.Sha256AndStatEveryFile.skin5000" | awk '{ print $1 / $2 }' \
    >"$SAMPLES/checks.go.sha.ratio"
  paste -d' ' "$SAMPLES/checks.CheckTheNewDump" "$SAMPLES/checks.DecompressBothDumps" |
    awk '{ print $1 / $2 }' >"$SAMPLES/checks.result.ratio"
  row "6. GO, 256 MiB old dump, 5,000 skin files ÷ crc32 read + stat per file (ratio)" \
    "$SAMPLES/checks.go.ratio" 1 "%.3f" 1.3
  row "  GO, 256 MiB old dump, 5,000 skin files (ms)" "$SAMPLES/checks.GoStartingNothing.skin5000" 1 "%.1f" ""
  row "  floor: crc32 read of the dump + one fstatat per file (ms)" \
    "$SAMPLES/checks.Crc32AndStatEveryFile.skin5000" 1 "%.1f" ""
  # GO pins the dump by SHA-256, which no one can match on purpose as a CRC can be matched.
  row "  GO ÷ SHA-256 read + stat per file, the floor of a pin no one can forge (ratio)" \
    "$SAMPLES/checks.go.sha.ratio" 1 "%.3f" ""
  row "  floor: SHA-256 read of the dump + one fstatat per file (ms)" \
    "$SAMPLES/checks.Sha256AndStatEveryFile.skin5000" 1 "%.1f" ""
  row "  result check of a 256 MiB new dump ÷ both dumps decompressed once (ratio)" \
    "$SAMPLES/checks.result.ratio" 1 "%.3f" 1.3
  row "  result check (ms)" "$SAMPLES/checks.CheckTheNewDump" 1 "%.0f" ""
  row "  floor: both dumps read and decompressed once (ms)" "$SAMPLES/checks.DecompressBothDumps" 1 \
    "%.0f" ""
}
