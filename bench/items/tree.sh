# Item 5: the chooser's tree on a folder of 50,000 subfolders: the longest gap of a 10 ms timer
# while it fills in, on a private X server.

bench_tree() {
  echo "== 5. The chooser's tree on a folder of 50,000 subfolders"
  [ -x "$TOOLS/tree_bench" ] || { echo "no windows in this build: skipped"; return 0; }
  make_data dirs50000 dirs 50000
  start_display
  rm -f "$SAMPLES"/tree.*
  for ((i = 0; i < RUNS; i++)); do
    "$TOOLS/tree_bench" "$DATA/dirs50000" 50000 >"$SAMPLES/tree.out" || fail "tree_bench failed"
    awk '/^longest gap/ { print $NF }' "$SAMPLES/tree.out" >>"$SAMPLES/tree.gap"
    awk '/^loaded in/ { print $NF }' "$SAMPLES/tree.out" >>"$SAMPLES/tree.load"
  done
  row "5. Tree, 50,000 subfolders: longest gap of a 10 ms timer (ms)" "$SAMPLES/tree.gap" 1 "%.0f" 50
  row "  until all 50,000 are listed (ms)" "$SAMPLES/tree.load" 1 "%.0f" ""
}
