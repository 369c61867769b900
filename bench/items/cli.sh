# Item 11: pelagrove-cli --quiet, GO and the judgement included, against running the same four
# lines of run.bat by hand.

# The command line's whole conversion, and the same four lines of run.bat run by hand.
cli_conversion() {
  "$BIN/pelagrove-cli" --quiet "$DATA/old.dump" "$DATA/new-by-program.dump" "$DATA/skin300"
}
cli_by_hand() { (cd "$BIN" && ./runbat run.bat); }
cli_settle() {
  settle
  rm -f "$DATA/new-by-program.dump" "$DATA/new-by-program.dump.staged"
}

bench_cli() {
  echo "== 11. pelagrove-cli against running the four lines of run.bat by hand"
  [ -x "$BIN/pelagrove-cli" ] || fail "no pelagrove-cli in this build"
  make_data firmware firmware
  make_data skin300 skin 300 1024 102400
  [ -f "$DATA/old.dump" ] || /usr/sbin/mkfs.cramfs -b 4096 "$DATA/firmware" "$DATA/old.dump" >/dev/null
  cli_settle
  # The same run.bat as the command writes: GO's own, without starting it.
  "$TOOLS/write_script" "$BIN/" "$DATA/old.dump" "$DATA/new-by-program.dump" "$DATA/skin300" ||
    fail "GO refused"
  pairs cli cli_settle cli_conversion cli_by_hand
  row "11. Command line, pelagrove-cli ÷ runbat run.bat by hand (ratio)" "$SAMPLES/cli.ratio" 1 "%.3f" 1.05
  row "  the same, ratio of processor times" "$SAMPLES/cli.cpu-ratio" 1 "%.3f" ""
  row "  pelagrove-cli --quiet (ms)" "$SAMPLES/cli.a" 1000 "%.0f" ""
  row "  runbat run.bat (ms)" "$SAMPLES/cli.b" 1000 "%.0f" ""
}
