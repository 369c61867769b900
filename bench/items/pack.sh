# Item 7: packing an untouched unpacked tree, mkcramfs.exe -q against mkfs.cramfs -b 4096.

# unpacked_once TOOL DIR: DIR, unpacked once from the bench's dump by our tool or util-linux's.
unpacked_once() {
  local tool=$1 dir=$2
  [ -d "$dir" ] && return 0
  rm -rf "$dir.part"
  if [ "$tool" = ours ]; then
    "$BIN/cramfsck" -x "$dir.part" "$DATA/firmware.dump" || fail "cramfsck -x failed"
  else
    util_linux /usr/sbin/fsck.cramfs --blocksize 4096 --extract="$dir.part" "$DATA/firmware.dump" ||
      fail "fsck.cramfs --extract failed"
  fi
  mv "$dir.part" "$dir"
}

pack_ours() { "$BIN/mkcramfs.exe" -q "$DATA/unpacked-ours" "$DATA/pack-ours.dump"; }
pack_util() { util_linux /usr/sbin/mkfs.cramfs -b 4096 "$DATA/unpacked-util" "$DATA/pack-util.dump"; }

bench_pack() {
  echo "== 7. Packing an untouched unpacked tree: mkcramfs.exe -q against mkfs.cramfs -b 4096"
  make_data firmware firmware
  make_dump "$DATA/firmware"
  unpacked_once ours "$DATA/unpacked-ours"
  unpacked_once util "$DATA/unpacked-util"
  settle
  pairs pack settle pack_ours pack_util
  settle
  same_note "Item 7's packs, ours and mkfs.cramfs's, and the dump they were unpacked from" \
    "$DATA/firmware.dump" "$DATA/pack-ours.last.dump" "$DATA/pack-util.last.dump"
  row "7. Pack of an untouched unpacked tree, mkcramfs.exe -q ÷ mkfs.cramfs (ratio)" \
    "$SAMPLES/pack.ratio" 1 "%.3f" 0.3
  row "  the same, ratio of processor times" "$SAMPLES/pack.cpu-ratio" 1 "%.3f" ""
  row "  mkcramfs.exe -q (ms)" "$SAMPLES/pack.a" 1000 "%.0f" ""
  row "  mkfs.cramfs -b 4096 (ms)" "$SAMPLES/pack.b" 1000 "%.0f" ""
}
