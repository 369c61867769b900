#!/usr/bin/env bash
# pack_stress.sh BIN_DIR [ROUNDS]: packs, ROUNDS times (20 by default), three trees at once with
# BIN_DIR/mkcramfs.exe, round by round on 1, 2 and the default number of threads: 3,000 small
# files, 24 large ones, and the edge sizes (empty, one block, one block and a byte, zeros, two
# copies, 16 MiB - 1). Each image must be util-linux's mkfs.cramfs -b 4096 image of its tree,
# and each pack silent. Meant for a build with -fsanitize=thread or -fsanitize=address, whose
# reports fail the run; not a test, as it takes minutes. Exits non-zero on any failure.
set -eu  # not pipefail: `yes | head` ends by SIGPIPE
bin=$(realpath "$1")
rounds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for i in $(seq 0 2999); do
  mkdir -p "small/d$((i % 37))"
  head -c $((i * 7919 % 5000)) /dev/urandom >"small/d$((i % 37))/f$i"
done
mkdir large edges
for i in $(seq 0 23); do
  size=$(((i * 1234567) % (3 << 20) + 1))
  { head -c $((size / 3)) /dev/urandom; head -c $((size / 3)) /dev/zero; yes skin | head -c $size; } |
    head -c $size >"large/f$i"
done
: >edges/empty
head -c 4096 /dev/urandom >edges/one_block
head -c 4097 /dev/urandom >edges/one_block_and_a_byte
head -c $((3 * 4096 + 5)) /dev/zero >edges/zeros
yes copy | head -c 20000 >edges/copy1
cp edges/copy1 edges/copy2
head -c $((1 << 20)) /dev/urandom >edges/mebibyte
for _ in $(seq 16); do cat edges/mebibyte; done | head -c $(((1 << 24) - 1)) >edges/largest
rm edges/mebibyte
for tree in small large edges; do /usr/sbin/mkfs.cramfs -b 4096 $tree $tree.ref >/dev/null; done

failed=0
for round in $(seq "$rounds"); do
  threads=$(echo "1 2 default" | cut -d' ' -f$((round % 3 + 1)))
  for tree in small large edges; do
    (
      [ "$threads" = default ] && unset PELAGROVE_PACK_THREADS || export PELAGROVE_PACK_THREADS=$threads
      "$bin/mkcramfs.exe" -q $tree $tree.dump >$tree.out 2>&1 || echo "exit status $?" >>$tree.out
      cmp -s $tree.dump $tree.ref || echo "not mkfs.cramfs's image" >>$tree.out
    ) &
  done
  wait
  for tree in small large edges; do
    if [ -s $tree.out ]; then
      echo "round $round, $tree on $threads threads:"
      head -40 $tree.out
      failed=1
    fi
  done
done
echo "pack_stress: $rounds rounds, $([ $failed = 0 ] && echo passed || echo FAILED)"
exit $failed
