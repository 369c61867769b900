#!/usr/bin/env bash
# Installs what is missing, builds a Release build of its own in build-bench/, runs the
# benchmarks, prints the table and writes it to bench/results.md and to the README.
#   bash bench/run.sh            every item; RUNS=N runs of each (7 by default, at least 5), and
#                                RUNS_LARGE=N of the conversion of the 100 MB dump (3 by default)
#   bash bench/run.sh 2 4        only these items: prints their rows, writes nothing
# Items: 1 conversion against the bare tools under fakeroot, 2 the copy alone, 3 start-up,
# 4 GO itself, 5 the chooser's tree on a huge folder, 6 the dumps' checks on the largest cramfs
# image, 7 packing an unpacked tree, 8 unpacking, 9 the packer's memory on the largest image,
# 10 the conversion under Wine. Ratios come from pairs run side by side, alternating which side
# goes first, since the machine is shared and noisy.
source "$(dirname "$0")/../scripts/common.sh"
export LC_ALL=C

BENCH_PACKAGES=(libbenchmark-dev xvfb xdotool time jq)
RUNS=${RUNS:-7}
RUNS_LARGE=${RUNS_LARGE:-3}  # a by-hand conversion of the 100 MB dump takes a minute or more
BB="$ROOT/build-bench"
BB_WINDOWS="$BUILD_WINDOWS_BENCH"  # the Windows tools for item 10
BIN="$BB/bin"       # the program's directory: runbat, the cramfs tools, run.bat, cramfs/
TOOLS="$BB/bench"   # the benchmarks' own programs
DATA="$BB/data"     # the seeded trees and dumps, made once
CONV="$DATA/conversion"  # the conversions' folder, the normal user's: the program's copy, new dumps
SAMPLES="$BB/samples"
ALL_ITEMS="1 2 3 4 5 6 7 8 9 10 11"
ITEMS=${*:-$ALL_ITEMS}
ROWS=()
NOTES=()  # sentences for bench/results.md: what the runs' outputs were checked against
CAPTION="Pelagrove by marvoth"  # the main window's caption

fail() {
  echo "bench: $*" >&2
  exit 1
}

# Notes the processor time (user and system) of this shell's ended children so far, in
# SAMPLES/times.NAME. Called in this shell: a subshell would have no children of its own.
note_children_time() { times >"$SAMPLES/times.$1"; }
# The time noted as NAME, in microseconds.
noted_time() {
  awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
                 printf "%.0f", t * 1e6 }' "$SAMPLES/times.$1"
}

# run_timed COMMAND...: runs it quietly; its wall time in microseconds is left in ELAPSED, the
# processor time it took (user and system, its children included) in CPU.
run_timed() {
  note_children_time before
  local start=${EPOCHREALTIME/./}
  "$@" >/dev/null 2>&1 || fail "failed: $*"
  ELAPSED=$((${EPOCHREALTIME/./} - start))
  note_children_time after
  CPU=$(($(noted_time after) - $(noted_time before)))
}

# stats FILE: "median min max" of the numbers in FILE, one a line.
stats() {
  sort -g "$1" | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}

# row WHAT FILE SCALE FORMAT TARGET: a table row from the samples in FILE, each divided by SCALE;
# TARGET is the most the median may be, or "" for a row that only shows a part.
row() {
  local what=$1 file=$2 scale=$3 format=$4 target=$5
  read -r median low high < <(stats "$file")
  local cells met="" shown_target=""
  cells=$(awk -v s="$scale" -v f="$format" -v a="$median" -v b="$low" -v c="$high" \
    'BEGIN { printf "| " f " | " f " | " f " |", a / s, b / s, c / s }')
  if [ -n "$target" ]; then
    shown_target="≤ $target"
    met=$(awk -v m="$median" -v s="$scale" -v t="$target" 'BEGIN { print m / s <= t ? "yes" : "**no**" }')
  fi
  ROWS+=("| $what $cells $shown_target | $met |")
  echo "${ROWS[-1]}"
}

# pairs NAME PREPARE A B [COUNT]: COUNT pairs (RUNS by default) of the commands A and B (after
# one warm-up of each), with PREPARE before each; wall times in NAME.a, NAME.b, the ratios a/b in
# NAME.ratio, and the ratios of their processor times in NAME.cpu-ratio.
pairs() {
  local name=$1 prepare=$2 count=${5:-$RUNS} i side
  local -A command=([a]=$3 [b]=$4)
  rm -f "$SAMPLES/$name".*
  for side in a b; do
    $prepare
    run_timed ${command[$side]}
  done
  for ((i = 0; i < count; i++)); do
    for side in $( ((i % 2)) && echo b a || echo a b); do
      $prepare
      run_timed ${command[$side]}
      echo "$ELAPSED" >>"$SAMPLES/$name.$side"
      echo "$CPU" >>"$SAMPLES/$name.$side-cpu"
    done
  done
  paste "$SAMPLES/$name.a" "$SAMPLES/$name.b" | awk '{ print $1 / $2 }' >"$SAMPLES/$name.ratio"
  paste "$SAMPLES/$name.a-cpu" "$SAMPLES/$name.b-cpu" | awk '{ print $1 / $2 }' \
    >"$SAMPLES/$name.cpu-ratio"
}

# make_data NAME ARGS...: the seeded tree DATA/NAME, made once (whole or not at all).
make_data() {
  local name=$1
  shift
  [ -d "$DATA/$name" ] && return 0
  rm -rf "$DATA/$name.part"
  "$TOOLS/make_tree" "$1" "$DATA/$name.part" "${@:2}"
  mv "$DATA/$name.part" "$DATA/$name"
}

# Ends the servers the items started.
end_everything() {
  [ -z "${XVFB_PID:-}" ] || kill "$XVFB_PID" 2>/dev/null || true
  [ -z "${WINE_SCRATCH:-}" ] || end_wine_session
}

build() {
  install_missing "${LINUX_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
  cmake -S "$ROOT" -B "$BB" -DCMAKE_BUILD_TYPE=Release -DPELAGROVE_BENCH=ON -DPELAGROVE_GUI=ON \
    -DPELAGROVE_TESTS=OFF >/dev/null
  cmake --build "$BB" -j2
  mkdir -p "$DATA" "$SAMPLES"
}

# What the timed runs leave, removed before each so that their writes do not spill into the
# next timed run. The packs' images are kept aside, for comparing them afterwards.
settle() {
  rm -rf "$BIN/cramfs" "$DATA/work" "$DATA/copy" "$CONV/program/cramfs" "$CONV/work" \
    "$CONV/floor" "$DATA/unpack-ours" "$DATA/unpack-util" ${WINE_DRIVE:+"$WINE_DRIVE/program/cramfs"}
  local image
  for image in pack-ours pack-util; do
    [ ! -f "$DATA/$image.dump" ] || mv -f "$DATA/$image.dump" "$DATA/$image.last.dump"
  done
  sync
}

# The conversions run as a normal user, as a desktop user would: as nobody when run as root.
AS_USER=()
[ "$(id -u)" -ne 0 ] || AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# util-linux's tools need root rights to write owners and device nodes: without them they run
# under fakeroot, which keeps what they wrote in a file of its own from one call to the next.
util_linux() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    local saved=$DATA/util-linux.fakeroot load=()
    [ -f "$saved" ] && load=(-i "$saved")
    fakeroot "${load[@]}" -s "$saved" -- "$@"
  fi
}

# make_dump TREE: TREE.dump, made once by mkfs.cramfs under fakeroot with what a firmware holds
# beside its files: device nodes, a fifo and a folder of another owner. The nodes lie on the
# disk only during the fakeroot session.
make_dump() {
  local tree=$1
  [ -f "$tree.dump" ] && return 0
  fakeroot sh -e -c '
    cd "$1"
    trap "rm -f dev/console dev/null dev/mtdblock0 dev/initctl" EXIT
    mknod dev/console c 5 1 && mknod dev/null c 1 3 && mknod dev/mtdblock0 b 31 0
    mkfifo dev/initctl
    chown -R 500:100 mnt/sd
    /usr/sbin/mkfs.cramfs -b 4096 . "$2" >/dev/null' sh "$tree" "$tree.part.dump"
  mv "$tree.part.dump" "$tree.dump"
}

# prepare_conversion OLD_DUMP: the program's folder for converting OLD_DUMP, a copy of the
# program's tools owned by the user the conversions run as, with the run.bat that GO itself
# writes.
prepare_conversion() {
  rm -rf "$CONV"
  mkdir -p "$CONV/program"
  cp "$BIN/runbat" "$BIN/cramfsck" "$BIN/mkcramfs.exe" "$CONV/program/"
  "$TOOLS/write_script" "$CONV/program/" "$1" "$CONV/new-by-program.dump" "$DATA/skin300" \
    >/dev/null || fail "GO refused"
  [ ${#AS_USER[@]} -eq 0 ] || chown -R nobody:nogroup "$CONV"
}

conversion_by_program() { "${AS_USER[@]}" "$CONV/program/runbat" "$CONV/program/run.bat"; }
# The by-hand side needs fakeroot to keep the owners and device nodes; the program does not.
conversion_by_hand() {
  "${AS_USER[@]}" fakeroot sh "$ROOT/bench/by_hand.sh" "$CONV/work" "$OLD_TREE.dump" \
    "$DATA/skin300" "$CONV/new-by-hand.dump"
}
conversion_floor() {
  "${AS_USER[@]}" "$TOOLS/conversion_floor" "$OLD_TREE.dump" "$OLD_TREE" "$CONV/floor" "$DATA/skin300"
}

# size_mb FILE: its size in megabytes, for the rows' words.
size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.0f", b / 1e6 }'; }

# convert_dump NAME MIB COUNT: item 1 on the dump of a firmware tree of MIB mebibytes, COUNT pairs
# against the tools by hand, RUNS against the floor.
convert_dump() {
  local name=$1 mib=$2 count=$3 mb
  make_data "$name" firmware "$mib"
  make_dump "$DATA/$name"
  OLD_TREE=$DATA/$name
  mb=$(size_mb "$OLD_TREE.dump")
  settle
  prepare_conversion "$OLD_TREE.dump"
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

copy_by_program() { "$BIN/runbat" "$DATA/copy.bat"; }
copy_by_hand() { cp -a "$DATA/skin5000/." "$DATA/copy"; }

bench_copy() {
  echo "== 2. The copy alone: runbat's xcopy /s /y against cp -a, 5,000 files"
  make_data skin5000 skin 5000 1024 1048576
  # The copy line as run.bat has it.
  printf '%%SystemRoot%%\\system32\\xcopy /s /y "%s\\*.*" "%s"\r\n' "$DATA/skin5000" "$DATA/copy" \
    >"$DATA/copy.bat"
  pairs copy settle copy_by_program copy_by_hand
  row "2. Copy, xcopy /s /y ÷ cp -a, 5,000 files (ratio)" "$SAMPLES/copy.ratio" 1 "%.3f" 1.2
  row "  the same, ratio of processor times" "$SAMPLES/copy.cpu-ratio" 1 "%.3f" ""
  row "  xcopy /s /y in runbat (ms)" "$SAMPLES/copy.a" 1000 "%.0f" ""
  row "  cp -a (ms)" "$SAMPLES/copy.b" 1000 "%.0f" ""
}

start_xvfb() {
  [ -n "${XVFB_PID:-}" ] && return 0
  rm -f "$SAMPLES/display"
  # -noreset: without it the server resets whenever its last client leaves, and a program
  # connecting in that moment fails.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$SAMPLES/display" 2>/dev/null &
  XVFB_PID=$!
  trap end_everything EXIT
  local waited=0
  until [ -s "$SAMPLES/display" ]; do
    sleep 0.05
    ((++waited < 200)) || fail "Xvfb did not start"
  done
  export DISPLAY=":$(cat "$SAMPLES/display")"
}

# start_once PROGRAM CAPTION: from starting PROGRAM to its window CAPTION being mapped, seen
# from outside; then its peak resident memory so far. Leaves ELAPSED (µs) and PEAK_KB.
start_once() {
  local program=$1 caption=$2 start=${EPOCHREALTIME/./} pid deadline
  "$program" >/dev/null 2>&1 &
  pid=$!
  deadline=$((start + 20000000))
  until xdotool search --onlyvisible --name "^$caption\$" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || fail "$program ended before showing its window"
    ((${EPOCHREALTIME/./} < deadline)) || fail "$program showed no window in 20 s"
  done
  ELAPSED=$((${EPOCHREALTIME/./} - start))
  sleep 0.5  # let it settle: the peak of a start, not of its first half
  PEAK_KB=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

bench_start() {
  echo "== 3. Start-up under Xvfb, beside a bare Qt window"
  [ -x "$BIN/pelagrove" ] || { echo "no program in this build: skipped"; return 0; }
  start_xvfb
  rm -f "$SAMPLES"/start.*
  local i side
  local -A program=([a]="$BIN/pelagrove" [b]="$TOOLS/bare_window")
  local -A caption=([a]="$CAPTION" [b]="Bare Qt window")
  for side in a b; do start_once "${program[$side]}" "${caption[$side]}"; done  # warm-up
  for ((i = 0; i < RUNS; i++)); do
    for side in $( ((i % 2)) && echo b a || echo a b); do
      start_once "${program[$side]}" "${caption[$side]}"
      echo "$ELAPSED" >>"$SAMPLES/start.$side"
      echo "$PEAK_KB" >>"$SAMPLES/start.$side-memory"
    done
  done
  paste "$SAMPLES/start.a" "$SAMPLES/start.b" | awk '{ print $1 / $2 }' >"$SAMPLES/start.ratio"
  row "3. Start-up to the main window mapped (ms)" "$SAMPLES/start.a" 1000 "%.0f" 300
  row "  peak memory, VmHWM (MB)" "$SAMPLES/start.a-memory" 1024 "%.1f" 80
  row "  a bare Qt window, the floor (ms)" "$SAMPLES/start.b" 1000 "%.0f" ""
  row "  a bare Qt window, peak memory (MB)" "$SAMPLES/start.b-memory" 1024 "%.1f" ""
  row "  start-up ÷ bare Qt window (ratio)" "$SAMPLES/start.ratio" 1 "%.2f" ""
}

bench_go() {
  echo "== 4. GO itself (Google Benchmark)"
  make_data skin5000 skin 5000 1024 1048576
  make_data skin300 skin 300 1024 102400
  make_data small skin 10 100 1000
  [ -f "$DATA/small.dump" ] || /usr/sbin/mkfs.cramfs -b 4096 "$DATA/small" "$DATA/small.dump" >/dev/null
  "$TOOLS/go_bench" "$DATA/small.dump" "$DATA/skin5000" "$DATA/skin300" \
    --benchmark_filter='^(Go|Stat|One)' --benchmark_repetitions="$RUNS" \
    --benchmark_out="$SAMPLES/go.json" --benchmark_out_format=json \
    --benchmark_display_aggregates_only=true | grep -E "median|Benchmark"
  local name
  for name in GoStartingNothing/skin5000 GoStartingANoOpScript/skin5000 StatEveryFile/skin5000 \
    GoStartingNothing/skin300 OneSystemCall; do
    jq -r --arg name "$name" '.benchmarks[] | select(.name == $name and .run_type == "iteration")
      | .real_time' "$SAMPLES/go.json" >"$SAMPLES/go.${name//\//.}"
  done
  # Against its own floor, as item 6 is: the walk of the skin folder is most of GO's work.
  paste -d' ' "$SAMPLES/go.GoStartingNothing.skin5000" "$SAMPLES/go.StatEveryFile.skin5000" |
    awk '{ print $1 / $2 }' >"$SAMPLES/go.ratio"
  row "4. GO, skin of 5,000 files, starting nothing ÷ one fstatat per file (ratio)" \
    "$SAMPLES/go.ratio" 1 "%.3f" 1.3
  row "  GO, skin of 5,000 files, starting nothing (ms)" "$SAMPLES/go.GoStartingNothing.skin5000" 1 "%.2f" ""
  row "  the same, starting a no-op script (ms)" "$SAMPLES/go.GoStartingANoOpScript.skin5000" 1 "%.2f" ""
  row "  floor of the checks: one fstatat per file (ms)" "$SAMPLES/go.StatEveryFile.skin5000" 1 "%.2f" ""
  row "  GO, skin of 300 files, starting nothing (ms)" "$SAMPLES/go.GoStartingNothing.skin300" 1 "%.2f" ""
  row "  one system call, getppid (µs)" "$SAMPLES/go.OneSystemCall" 1 "%.2f" ""
}

bench_checks() {
  echo "== 6. The dumps' checks: a 256 MiB old dump and 5,000 skin files"
  make_data skin5000 skin 5000 1024 1048576
  make_large_dump
  "$TOOLS/go_bench" "$DATA/large.dump" "$DATA/skin5000" \
    --benchmark_filter='^(GoStartingNothing|Crc32AndStat|CheckTheNewDump|DecompressBothDumps)' \
    --benchmark_repetitions="$RUNS" --benchmark_out="$SAMPLES/checks.json" \
    --benchmark_out_format=json --benchmark_display_aggregates_only=true | grep -E "median|Bench"
  local name
  for name in GoStartingNothing/skin5000 Crc32AndStatEveryFile/skin5000 CheckTheNewDump \
    DecompressBothDumps; do
    jq -r --arg name "$name" '.benchmarks[] | select(.name == $name and .run_type == "iteration")
      | .real_time' "$SAMPLES/checks.json" >"$SAMPLES/checks.${name//\//.}"
  done
  paste -d' ' "$SAMPLES/checks.GoStartingNothing.skin5000" \
    "$SAMPLES/checks.Crc32AndStatEveryFile.skin5000" | awk '{ print $1 / $2 }' >"$SAMPLES/checks.go.ratio"
  paste -d' ' "$SAMPLES/checks.CheckTheNewDump" "$SAMPLES/checks.DecompressBothDumps" |
    awk '{ print $1 / $2 }' >"$SAMPLES/checks.result.ratio"
  row "6. GO, 256 MiB old dump, 5,000 skin files ÷ crc32 read + stat per file (ratio)" \
    "$SAMPLES/checks.go.ratio" 1 "%.3f" 1.3
  row "  GO, 256 MiB old dump, 5,000 skin files (ms)" "$SAMPLES/checks.GoStartingNothing.skin5000" 1 "%.1f" ""
  row "  floor: crc32 read of the dump + one fstatat per file (ms)" \
    "$SAMPLES/checks.Crc32AndStatEveryFile.skin5000" 1 "%.1f" ""
  row "  result check of a 256 MiB new dump ÷ both dumps decompressed once (ratio)" \
    "$SAMPLES/checks.result.ratio" 1 "%.3f" 1.3
  row "  result check (ms)" "$SAMPLES/checks.CheckTheNewDump" 1 "%.0f" ""
  row "  floor: both dumps read and decompressed once (ms)" "$SAMPLES/checks.DecompressBothDumps" 1 \
    "%.0f" ""
}

bench_tree() {
  echo "== 5. The chooser's tree on a folder of 50,000 subfolders"
  [ -x "$TOOLS/tree_bench" ] || { echo "no windows in this build: skipped"; return 0; }
  make_data dirs50000 dirs 50000
  start_xvfb
  rm -f "$SAMPLES"/tree.*
  for ((i = 0; i < RUNS; i++)); do
    "$TOOLS/tree_bench" "$DATA/dirs50000" 50000 >"$SAMPLES/tree.out" || fail "tree_bench failed"
    awk '/^longest gap/ { print $NF }' "$SAMPLES/tree.out" >>"$SAMPLES/tree.gap"
    awk '/^loaded in/ { print $NF }' "$SAMPLES/tree.out" >>"$SAMPLES/tree.load"
  done
  row "5. Tree, 50,000 subfolders: longest gap of a 10 ms timer (ms)" "$SAMPLES/tree.gap" 1 "%.0f" 50
  row "  until all 50,000 are listed (ms)" "$SAMPLES/tree.load" 1 "%.0f" ""
}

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

# same_note WHAT FILE...: a note on whether the files are byte for byte the same.
same_note() {
  local what=$1 first=$2 file
  shift 2
  for file in "$@"; do
    cmp -s "$first" "$file" || { NOTES+=("$what: **not** byte for byte the same."); return 0; }
  done
  NOTES+=("$what: byte for byte the same.")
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

# make_large_dump: large.dump, the largest image cramfs allows: 250 MiB that do not compress.
make_large_dump() {
  make_data noise noise 250
  [ -f "$DATA/large.dump" ] && return 0
  /usr/sbin/mkfs.cramfs -b 4096 "$DATA/noise" "$DATA/large.part.dump" >/dev/null
  mv "$DATA/large.part.dump" "$DATA/large.dump"
}

# peak_kb FILE COMMAND...: runs COMMAND and adds its peak resident memory (KiB) to FILE.
peak_kb() {
  local file=$1
  shift
  /usr/bin/time -v -o "$SAMPLES/time.txt" "$@" >/dev/null 2>&1 || fail "failed: $*"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$SAMPLES/time.txt" >>"$file"
}

bench_memory() {
  echo "== 9. The packer's peak memory on the largest image"
  make_large_dump
  if [ ! -d "$DATA/large-unpacked" ]; then
    rm -rf "$DATA/large-unpacked.part"
    "$BIN/cramfsck" -x "$DATA/large-unpacked.part" "$DATA/large.dump" || fail "cramfsck -x failed"
    mv "$DATA/large-unpacked.part" "$DATA/large-unpacked"
  fi
  rm -f "$SAMPLES"/memory.*
  local i
  for ((i = 0; i < RUNS; i++)); do
    peak_kb "$SAMPLES/memory.repack" "$BIN/mkcramfs.exe" -q "$DATA/large-unpacked" "$DATA/repacked.dump"
    peak_kb "$SAMPLES/memory.pack" "$BIN/mkcramfs.exe" -q "$DATA/noise" "$DATA/packed.dump"
    rm -rf "$DATA/unpack-ours"
    peak_kb "$SAMPLES/memory.unpack" "$BIN/cramfsck" -x "$DATA/unpack-ours" "$DATA/large.dump"
    rm -rf "$DATA/unpack-ours"
  done
  same_note "Item 9's packs of the largest image, from its unpacked tree and anew, and mkfs.cramfs's" \
    "$DATA/large.dump" "$DATA/repacked.dump" "$DATA/packed.dump"
  rm -f "$DATA/repacked.dump" "$DATA/packed.dump"
  local mib target
  mib=$(awk -v b="$(stat -c %s "$DATA/large.dump")" 'BEGIN { printf "%.0f", b / 1048576 }')
  target=$((64 + mib))
  row "9. Packer's peak memory, a $mib MiB image from its unpacked tree (MiB)" \
    "$SAMPLES/memory.repack" 1024 "%.1f" "$target"
  row "  the same files packed anew, every block compressed (MiB)" "$SAMPLES/memory.pack" 1024 "%.1f" "$target"
  row "  the unpacker, cramfsck -x of the same image (MiB)" "$SAMPLES/memory.unpack" 1024 "%.1f" ""
}

build_windows() {
  install_missing "${WINDOWS_PACKAGES[@]}"
  build_windows_bench cramfsck mkcramfs write_script
}

# A throw-away Wine prefix whose only drives are its own C: and D:, the session's folder that
# holds what the conversion works on. scripts/wine-session.sh gives the prefix no drive onto the
# host's root once it sets WINE_DRIVE; until then its Z: is taken away here.
start_wine() {
  # Debian's wine runs the 32-bit loader whenever wine32 is installed, and that fails on a kernel
  # that runs no 32-bit programs: then the 64-bit loader stands in for it, through the PATH.
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1 && [ -x /usr/lib/wine/wine64 ]; then
    mkdir -p "$BB/wine64-only"
    printf '#!/bin/sh\nexec /usr/lib/wine/wine64 "$@"\n' >"$BB/wine64-only/wine-stable"
    chmod +x "$BB/wine64-only/wine-stable"
    ln -sf wine-stable "$BB/wine64-only/wine"
    PATH=$BB/wine64-only:$PATH
  fi
  source "$ROOT/scripts/wine-session.sh"
  start_wine_session bench >/dev/null
  trap end_everything EXIT
  if [ -z "${WINE_DRIVE:-}" ]; then
    WINE_DRIVE=$WINE_SCRATCH/drive
    mkdir -p "$WINE_DRIVE"
    rm -f "$WINEPREFIX/dosdevices/z:"
    ln -s "$WINE_DRIVE" "$WINEPREFIX/dosdevices/d:"
  fi
  WINE=${WINE:-wine}
  local drive
  for drive in "$WINEPREFIX"/dosdevices/?:; do
    case $(readlink -f "$drive") in
      "$(readlink -f "$WINEPREFIX")"/* | "$(readlink -f "$WINE_DRIVE")") ;;
      *) fail "the Wine prefix's drive $drive reaches $(readlink -f "$drive")" ;;
    esac
  done
  "$WINE" cmd /c 'if exist z:\ (exit 1) else (exit 0)' >/dev/null 2>&1 ||
    fail "Wine still sees a drive Z:"
}

conversion_under_wine() { "$WINE" cmd /c 'D:\program\run.bat'; }

bench_wine() {
  echo "== 10. The conversion under Wine: Wine's cmd runs run.bat with the Windows tools"
  build_windows
  make_data skin300 skin 300 1024 102400
  make_data firmware firmware
  make_dump "$DATA/firmware"
  settle
  prepare_conversion "$DATA/firmware.dump"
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

write_results() {
  local table=$SAMPLES/table.md
  {
    echo "| What | Median | Min | Max | Target | Met |"
    echo "|---|---:|---:|---:|---|---|"
    printf '%s\n' "${ROWS[@]}"
  } >"$table"
  {
    echo "# Benchmark results"
    echo
    echo "Taken with \`bash bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')," \
      "commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)."
    echo "Machine: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
      "$(nproc) cores, $(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo) GiB," \
      "$(uname -sr); load average at the start: $LOAD_AT_START."
    echo "Each figure: median, min and max of $RUNS runs after one warm-up ($RUNS_LARGE for the"
    echo "conversion of the 100 MB dump by hand); a ratio is taken per pair run side by side, the"
    echo "side that goes first alternating."
    echo
    cat "$table"
    echo
    printf '%s\n' "${NOTES[@]}"
    echo
    echo "Ratios per pair:"
    local name
    for name in conversion.firmware conversion.firmware144 floor.firmware floor.firmware144 copy \
      pack unpack wine; do
      echo "- $name: $(paste -sd' ' "$SAMPLES/$name.ratio")"
    done
    echo
    cat "$ROOT/bench/findings.md"
  } >"$ROOT/bench/results.md"
  # The README's table lies between two markers.
  awk -v table="$table" '
    /<!-- bench table end -->/ { skip = 0 }
    !skip { print }
    /<!-- bench table begin -->/ { while ((getline line < table) > 0) print line; skip = 1 }
  ' "$ROOT/README.md" >"$SAMPLES/README.md"
  cp "$SAMPLES/README.md" "$ROOT/README.md"
  echo "Wrote bench/results.md and the README's table."
}

build
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
for item in $ITEMS; do
  case $item in
    1) bench_conversion ;;
    2) bench_copy ;;
    3) bench_start ;;
    4) bench_go ;;
    5) bench_tree ;;
    6) bench_checks ;;
    7) bench_pack ;;
    8) bench_unpack ;;
    9) bench_memory ;;
    10) bench_wine ;;
    11) bench_cli ;;
    *) fail "no item $item; items are 1 to 11" ;;
  esac
done
settle
echo
printf '%s\n' "| What | Median | Min | Max | Target | Met |" "${ROWS[@]}"
printf '%s\n' "${NOTES[@]}"
if [ "$ITEMS" = "$ALL_ITEMS" ]; then
  ((RUNS >= 5)) || fail "RUNS=$RUNS: a result needs at least 5 runs; nothing written"
  write_results
fi
