# Item 9: the packer's peak memory on the largest images cramfs allows: 250 MiB that do not
# compress, in blocks of 4 KiB and of 64 KiB, repacked from the unpacked tree (every block
# copied) and packed anew (every block compressed); and the 64 KiB one by the Windows build
# under Wine. The packer holds 256 KiB of a file a job and 64 jobs at most, whatever the block
# size, besides one file's blocks: its peak must not grow with the block size.

# large_dump NAME BLOCK: DATA/NAME.dump of the noise tree in blocks of BLOCK bytes, and its tree
# unpacked by our tool into DATA/NAME-unpacked, made once.
large_dump() {
  local name=$1 block=$2
  make_data noise noise 250
  if [ ! -f "$DATA/$name.dump" ]; then
    /usr/sbin/mkfs.cramfs -b "$block" "$DATA/noise" "$DATA/$name.part.dump" >/dev/null
    mv "$DATA/$name.part.dump" "$DATA/$name.dump"
  fi
  if [ ! -d "$DATA/$name-unpacked" ]; then
    rm -rf "$DATA/$name-unpacked.part"
    "$BIN/cramfsck" -x "$DATA/$name-unpacked.part" "$DATA/$name.dump" || fail "cramfsck -x failed"
    mv "$DATA/$name-unpacked.part" "$DATA/$name-unpacked"
  fi
}

# memory_of NAME: RUNS peaks of repacking DATA/NAME's unpacked tree, of packing it anew (its
# image moved away, so that nothing can be copied from it) and of unpacking it.
memory_of() {
  local name=$1 i
  rm -f "$SAMPLES/memory.$name".*
  for ((i = 0; i < RUNS; i++)); do
    peak_kb "$SAMPLES/memory.$name.repack" "$BIN/mkcramfs.exe" -q "$DATA/$name-unpacked" \
      "$DATA/$name.repacked.dump"
    mv "$DATA/$name.dump" "$DATA/$name.away.dump"
    peak_kb "$SAMPLES/memory.$name.pack" "$BIN/mkcramfs.exe" -q "$DATA/$name-unpacked" \
      "$DATA/$name.packed.dump"
    mv "$DATA/$name.away.dump" "$DATA/$name.dump"
    rm -rf "$DATA/unpack-ours"
    peak_kb "$SAMPLES/memory.$name.unpack" "$BIN/cramfsck" -x "$DATA/unpack-ours" "$DATA/$name.dump"
    rm -rf "$DATA/unpack-ours"
  done
  same_note "Item 9's packs of the $name image, from its unpacked tree and anew, and mkfs.cramfs's" \
    "$DATA/$name.dump" "$DATA/$name.repacked.dump" "$DATA/$name.packed.dump"
  rm -f "$DATA/$name.repacked.dump" "$DATA/$name.packed.dump"
}

# The 64 KiB image by the Windows build under Wine: unpacked by its cramfsck.exe, so that the
# record names the image as Windows does, then repacked; beside it, Wine's own memory with the
# same packer packing an empty folder.
memory_under_wine() {
  local i drive
  build_windows
  start_wine
  drive=$WINE_DRIVE/memory
  rm -rf "$drive" && mkdir -p "$drive/empty"
  cp "$BB_WINDOWS/bin/cramfsck.exe" "$BB_WINDOWS/bin/mkcramfs.exe" "$DATA/large64k.dump" "$drive/"
  "$WINE" 'D:\memory\cramfsck.exe' -x 'D:\memory\tree' 'D:\memory\large64k.dump' >/dev/null 2>&1 ||
    fail "cramfsck.exe -x failed under Wine"
  rm -f "$SAMPLES"/memory.wine.*
  for ((i = 0; i < RUNS; i++)); do
    peak_kb "$SAMPLES/memory.wine.repack" "$WINE" 'D:\memory\mkcramfs.exe' -q 'D:\memory\tree' \
      'D:\memory\repacked.dump'
    peak_kb "$SAMPLES/memory.wine.empty" "$WINE" 'D:\memory\mkcramfs.exe' -q 'D:\memory\empty' \
      'D:\memory\empty.dump'
  done
  same_note "Item 9's repack of the 64 KiB image under Wine and the image" \
    "$DATA/large64k.dump" "$drive/repacked.dump"
  rm -rf "$drive"
}

bench_memory() {
  echo "== 9. The packer's peak memory on the largest images, in blocks of 4 KiB and 64 KiB"
  large_dump large 4096
  large_dump large64k 65536
  memory_of large
  memory_of large64k
  memory_under_wine
  local mib target=96
  mib=$(awk -v b="$(stat -c %s "$DATA/large64k.dump")" 'BEGIN { printf "%.0f", b / 1048576 }')
  row "9. Packer's peak memory, a $mib MiB image in 4 KiB blocks, from its unpacked tree (MiB)" \
    "$SAMPLES/memory.large.repack" 1024 "%.1f" "$target"
  row "  the same files packed anew, every block compressed (MiB)" \
    "$SAMPLES/memory.large.pack" 1024 "%.1f" "$target"
  row "  the unpacker, cramfsck -x of the same image (MiB)" "$SAMPLES/memory.large.unpack" 1024 \
    "%.1f" ""
  row "  the $mib MiB image in 64 KiB blocks, from its unpacked tree (MiB)" \
    "$SAMPLES/memory.large64k.repack" 1024 "%.1f" "$target"
  row "  the same files packed anew in 64 KiB blocks (MiB)" "$SAMPLES/memory.large64k.pack" 1024 \
    "%.1f" "$target"
  row "  the unpacker, cramfsck -x of the 64 KiB image (MiB)" "$SAMPLES/memory.large64k.unpack" 1024 \
    "%.1f" ""
  row "  Windows build under Wine, the 64 KiB image from its unpacked tree (MiB, Wine's included)" \
    "$SAMPLES/memory.wine.repack" 1024 "%.1f" ""
  row "  the same packer under Wine packing an empty folder: Wine's own (MiB)" \
    "$SAMPLES/memory.wine.empty" 1024 "%.1f" ""
}
