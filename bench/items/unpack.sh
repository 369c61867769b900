# Item 8: unpacking, cramfsck -x against fsck.cramfs --extract.

unpack_ours() { "$BIN/cramfsck" -x "$DATA/unpack-ours" "$DATA/firmware.dump"; }
unpack_util() {
  util_linux /usr/sbin/fsck.cramfs --blocksize 4096 --extract="$DATA/unpack-util" "$DATA/firmware.dump"
}

bench_unpack() {
  echo "== 8. Unpacking: cramfsck -x against fsck.cramfs --extract"
  make_data firmware firmware
  make_dump "$DATA/firmware"
  settle
  pairs unpack settle unpack_ours unpack_util
  local mb
  mb=$(size_mb "$DATA/firmware.dump")
  row "8. Unpack of a $mb MB dump, cramfsck -x ÷ fsck.cramfs --extract (ratio)" \
    "$SAMPLES/unpack.ratio" 1 "%.3f" 1.0
  row "  the same, ratio of processor times" "$SAMPLES/unpack.cpu-ratio" 1 "%.3f" ""
  row "  cramfsck -x (ms)" "$SAMPLES/unpack.a" 1000 "%.0f" ""
  row "  fsck.cramfs --blocksize 4096 --extract (ms)" "$SAMPLES/unpack.b" 1000 "%.0f" ""
}
