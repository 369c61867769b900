# Item 10: the conversion under Wine: Wine's cmd runs run.bat with the Windows tools, beside the
# same conversion on Linux.

conversion_under_wine() { "$WINE" cmd /c 'D:\program\run.bat'; }

bench_wine() {
  echo "== 10. The conversion under Wine: Wine's cmd runs run.bat with the Windows tools"
  build_windows
  make_data skin300 skin 300 1024 102400
  make_data firmware firmware
  make_dump "$DATA/firmware"
  settle
  prepare_conversion "$DATA/firmware.dump" "$DATA/skin300"
  start_wine
  mkdir -p "$WINE_DRIVE/program"
  cp "$BB_WINDOWS/bin/cramfsck.exe" "$BB_WINDOWS/bin/mkcramfs.exe" "$WINE_DRIVE/program/"
  cp "$DATA/firmware.dump" "$BB_WINDOWS/bench/write_script.exe" "$WINE_DRIVE/"
  cp -r "$DATA/skin300" "$WINE_DRIVE/"
  # GO of the Windows build writes the script, after its checks.
  "$WINE" 'D:\write_script.exe' 'D:\program\' 'D:\firmware.dump' 'D:\new.dump' 'D:\skin300' \
    >"$SAMPLES/wine-go.log" 2>&1 || { cat "$SAMPLES/wine-go.log"; fail "GO refused under Wine"; }
  pairs wine settle conversion_under_wine conversion_by_program
  same_note "The new dumps of the conversion under Wine and on Linux" \
    "$WINE_DRIVE/new.dump" "$CONV/new-by-program.dump"
  local mb
  mb=$(size_mb "$DATA/firmware.dump")
  row "10. Conversion of a $mb MB dump under Wine, cmd /c run.bat (ms)" "$SAMPLES/wine.a" 1000 "%.0f" ""
  row "  ÷ the same conversion on Linux, runbat run.bat (ratio)" "$SAMPLES/wine.ratio" 1 "%.2f" ""
  row "  runbat run.bat on Linux (ms)" "$SAMPLES/wine.b" 1000 "%.0f" ""
}
