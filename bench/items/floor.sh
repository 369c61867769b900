# Item 12: the whole proven conversion, pelagrove-cli --quiet, against the floor of the same work
# done with ordinary tools (bench/by_tools.sh: cat of the old dump, cp -a of its tree, gzip -6 of
# the skin, cp of a dump, rm -rf of the tree), side by side, on dumps of 24 MB and 100 MB with
# skins of 400 and 5,000 files of 0.5 to 16 KiB. Both run as the normal user.

floor_settle() {
  settle
  rm -rf "$CONV/new.dump" "$CONV/new.dump.staged" "$CONV/by-tools.dump" "$CONV/tree"
}
floor_by_program() {
  "${AS_USER[@]}" "$CONV/program/pelagrove-cli" --quiet "$FLOOR_DUMP" "$CONV/new.dump" "$FLOOR_SKIN"
}
floor_by_tools() {
  "${AS_USER[@]}" sh "$ROOT/bench/by_tools.sh" "$FLOOR_DUMP" "$FLOOR_TREE" "$FLOOR_SKIN" \
    "$CONV/tree" "$CONV/by-tools.dump"
}

# floor_pairs TREE SKIN FILES: the pairs on the dump of TREE with the skin SKIN of FILES files.
floor_pairs() {
  local tree=$1 skin=$2 files=$3 mb name
  FLOOR_TREE=$DATA/$tree FLOOR_DUMP=$DATA/$tree.dump FLOOR_SKIN=$DATA/$skin
  mb=$(size_mb "$FLOOR_DUMP")
  name=floor.$tree.$skin
  floor_settle
  pairs "$name" floor_settle floor_by_program floor_by_tools
  row "12. Conversion of a $mb MB dump, skin of $files files: pelagrove-cli --quiet ÷ ordinary tools (ratio)" \
    "$SAMPLES/$name.ratio" 1 "%.2f" 1.5
  row "  the same, ratio of processor times" "$SAMPLES/$name.cpu-ratio" 1 "%.2f" ""
  row "  pelagrove-cli --quiet (ms)" "$SAMPLES/$name.a" 1000 "%.0f" ""
  row "  cat, cp -a, gzip -6, cp, rm -rf (ms)" "$SAMPLES/$name.b" 1000 "%.0f" ""
}

bench_floor() {
  echo "== 12. The proven conversion against ordinary tools doing the same work"
  [ -x "$BIN/pelagrove-cli" ] || fail "no pelagrove-cli in this build"
  # 34 MiB of firmware files pack into a dump of about 24 MB, 144 MiB into one of about 100 MB.
  make_data firmware34 firmware 34
  make_data firmware144 firmware 144
  make_dump "$DATA/firmware34"
  make_dump "$DATA/firmware144"
  make_data skin400-small skin 400 512 16384
  make_data skin5000-small skin 5000 512 16384
  prepare_program
  local tree skin
  for tree in firmware34 firmware144; do
    floor_pairs "$tree" skin400-small 400
    floor_pairs "$tree" skin5000-small 5000
  done
}
