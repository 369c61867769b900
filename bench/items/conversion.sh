# Item 1: the conversion, runbat run.bat, against the same four steps by hand with util-linux's
# tools under fakeroot, and against the floor program (read the old dump, write its tree,
# compress the skin), on a 28 MB and a 99 MB dump with a skin of 300 files.

# The by-hand side needs fakeroot to keep the owners and device nodes; the program does not.
conversion_by_hand() {
  "${AS_USER[@]}" fakeroot sh "$ROOT/bench/by_hand.sh" "$CONV/work" "$OLD_TREE.dump" \
    "$DATA/skin300" "$CONV/new-by-hand.dump"
}
conversion_floor() {
  "${AS_USER[@]}" "$TOOLS/conversion_floor" "$OLD_TREE.dump" "$OLD_TREE" "$CONV/floor" "$DATA/skin300"
}

# convert_dump NAME MIB COUNT: item 1 on the dump of a firmware tree of MIB mebibytes, COUNT pairs
# against the tools by hand, RUNS against the floor.
convert_dump() {
  local name=$1 mib=$2 count=$3 mb
  make_data "$name" firmware "$mib"
  make_dump "$DATA/$name"
  OLD_TREE=$DATA/$name
  mb=$(size_mb "$OLD_TREE.dump")
  settle
  prepare_conversion "$OLD_TREE.dump" "$DATA/skin300"
  pairs "conversion.$name" settle conversion_by_program conversion_by_hand "$count"
  if cmp -s "$CONV/new-by-program.dump" "$CONV/new-by-hand.dump"; then
    NOTES+=("The new dumps of the $mb MB conversion, by the program and by hand, are byte for byte the same.")
  else
    NOTES+=("The new dumps of the $mb MB conversion, by the program and by hand, are **not** the same.")
  fi
  pairs "floor.$name" settle conversion_by_program conversion_floor
  local a=$SAMPLES/conversion.$name
  row "1. Conversion of a $mb MB dump, runbat run.bat ÷ by hand under fakeroot (ratio)" "$a.ratio" 1 "%.3f" 0.4
  row "  the same, ratio of processor times" "$a.cpu-ratio" 1 "%.3f" ""
  row "  runbat run.bat, no fakeroot (ms)" "$a.a" 1000 "%.0f" ""
  row "  by hand under fakeroot: fsck.cramfs, cp -a, mkfs.cramfs, rm -rf (ms)" "$a.b" 1000 "%.0f" ""
  row "  runbat run.bat ÷ the floor (ratio)" "$SAMPLES/floor.$name.ratio" 1 "%.2f" ""
  row "  the floor: read the old dump, write its tree, compress the skin (ms)" \
    "$SAMPLES/floor.$name.b" 1000 "%.0f" ""
}

bench_conversion() {
  echo "== 1. The conversion: runbat run.bat against the four steps by hand under fakeroot"
  make_data skin300 skin 300 1024 102400
  convert_dump firmware 40 "$RUNS"
  # 144 MiB of these files pack into a dump of about 100 MB.
  convert_dump firmware144 144 "$RUNS_LARGE"
}
