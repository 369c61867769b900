# Sourced by bench/run.sh and its items (bench/items/*.sh): the benchmarks' build, their seeded
# data, timing side by side and the table's rows. A private X server and Wine come from
# scripts/wine-session.sh, as for the tests.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$ROOT/scripts/wine-session.sh"
export LC_ALL=C

BENCH_PACKAGES=(libbenchmark-dev xvfb xdotool time jq)
RUNS=${RUNS:-7}
RUNS_LARGE=${RUNS_LARGE:-3}  # a by-hand conversion of the 100 MB dump takes a minute or more
BB="$ROOT/build-bench"
BB_WINDOWS="$BUILD_WINDOWS_BENCH"  # the Windows tools for items 9 and 10
BIN="$BB/bin"       # the program's directory: runbat, the cramfs tools, run.bat, cramfs/
TOOLS="$BB/bench"   # the benchmarks' own programs
DATA="$BB/data"     # the seeded trees and dumps, made once
CONV="$DATA/conversion"  # the conversions' folder, the normal user's: the program's copy, new dumps
SAMPLES="$BB/samples"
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

# Ends the servers the items started: a private X server, a Wine session.
end_bench() {
  [ -z "${BENCH_XVFB_PID:-}" ] || kill "$BENCH_XVFB_PID" 2>/dev/null || true
  [ -z "${WINE_SCRATCH:-}" ] || end_wine_session
}
trap end_bench EXIT

build() {
  install_missing "${LINUX_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
  cmake -S "$ROOT" -B "$BB" -DCMAKE_BUILD_TYPE=Release -DPELAGROVE_BENCH=ON -DPELAGROVE_GUI=ON \
    -DPELAGROVE_TESTS=OFF >/dev/null
  cmake --build "$BB" -j2
  mkdir -p "$DATA" "$SAMPLES"
}

build_windows() {
  install_missing "${WINDOWS_PACKAGES[@]}"
  build_windows_bench cramfsck mkcramfs write_script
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

# make_large_dump: large.dump, the largest image cramfs allows: 250 MiB that do not compress.
make_large_dump() {
  make_data noise noise 250
  [ -f "$DATA/large.dump" ] && return 0
  /usr/sbin/mkfs.cramfs -b 4096 "$DATA/noise" "$DATA/large.part.dump" >/dev/null
  mv "$DATA/large.part.dump" "$DATA/large.dump"
}

# The program's folder for conversions as the normal user: a copy of the program's tools,
# owned by that user. prepare_conversion OLD_DUMP SKIN also writes the run.bat GO writes.
prepare_program() {
  rm -rf "$CONV"
  mkdir -p "$CONV/program"
  cp "$BIN/runbat" "$BIN/cramfsck" "$BIN/mkcramfs.exe" "$CONV/program/"
  [ ! -x "$BIN/pelagrove-cli" ] || cp "$BIN/pelagrove-cli" "$CONV/program/"
  [ ${#AS_USER[@]} -eq 0 ] || chown -R nobody:nogroup "$CONV"
}
prepare_conversion() {
  prepare_program
  "$TOOLS/write_script" "$CONV/program/" "$1" "$CONV/new-by-program.dump" "$2" >/dev/null ||
    fail "GO refused"
  [ ${#AS_USER[@]} -eq 0 ] || chown -R nobody:nogroup "$CONV"
}
conversion_by_program() { "${AS_USER[@]}" "$CONV/program/runbat" "$CONV/program/run.bat"; }

# size_mb FILE: its size in megabytes, for the rows' words.
size_mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.0f", b / 1e6 }'; }

# same_note WHAT FILE...: a note on whether the files are byte for byte the same.
same_note() {
  local what=$1 first=$2 file
  shift 2
  for file in "$@"; do
    cmp -s "$first" "$file" || { NOTES+=("$what: **not** byte for byte the same."); return 0; }
  done
  NOTES+=("$what: byte for byte the same.")
}

# peak_kb FILE COMMAND...: runs COMMAND and adds its peak resident memory (KiB) to FILE.
peak_kb() {
  local file=$1
  shift
  /usr/bin/time -v -o "$SAMPLES/time.txt" "$@" >/dev/null 2>&1 || fail "failed: $*"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$SAMPLES/time.txt" >>"$file"
}

# A private X server for the windows' items, once per run.
start_display() {
  [ -n "${BENCH_XVFB_PID:-}" ] && return 0
  start_xvfb bench "$SAMPLES"
  BENCH_XVFB_PID=$XVFB_PID
}

# A throw-away Wine session (wine-session.sh): a prefix whose only drives are its own C: and D:,
# the session's folder that holds what the items work on; $WINE runs a Windows program.
start_wine() {
  [ -n "${WINE_SCRATCH:-}" ] && return 0
  start_wine_session bench >/dev/null
  trap end_bench EXIT
}
