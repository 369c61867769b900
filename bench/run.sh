#!/usr/bin/env bash
# Installs what is missing, builds a Release build of its own in build-bench/, runs the
# benchmarks, prints the table and writes it to bench/results.md and to the README.
#   bash bench/run.sh            every item; RUNS=N runs of each (7 by default, at least 5)
#   bash bench/run.sh 2 4        only these items: prints their rows, writes nothing
# Items: 1 conversion against the bare tools, 2 the copy alone, 3 start-up, 4 GO itself,
# 5 the chooser's tree on a huge folder, 6 the dumps' checks on the largest cramfs image. Ratios come from pairs run side by side, alternating
# which side goes first, since the machine is shared and noisy.
source "$(dirname "$0")/../scripts/common.sh"
export LC_ALL=C

BENCH_PACKAGES=(libbenchmark-dev xvfb xdotool time jq)
RUNS=${RUNS:-7}
BB="$ROOT/build-bench"
BIN="$BB/bin"       # the program's directory: runbat, the cramfs stand-ins, run.bat, cramfs/
TOOLS="$BB/bench"   # the benchmarks' own programs
DATA="$BB/data"     # the seeded trees, made once
SAMPLES="$BB/samples"
ITEMS=${*:-1 2 3 4 5 6}
ROWS=()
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

# pairs NAME PREPARE A B: RUNS pairs of the commands A and B (after one warm-up of each), with
# PREPARE before each; wall times in NAME.a, NAME.b, the ratios a/b in NAME.ratio, and the
# ratios of their processor times in NAME.cpu-ratio.
pairs() {
  local name=$1 prepare=$2 i side
  local -A command=([a]=$3 [b]=$4)
  rm -f "$SAMPLES/$name".*
  for side in a b; do
    $prepare
    run_timed ${command[$side]}
  done
  for ((i = 0; i < RUNS; i++)); do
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

build() {
  install_missing "${LINUX_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
  cmake -S "$ROOT" -B "$BB" -DCMAKE_BUILD_TYPE=Release -DPELAGROVE_BENCH=ON -DPELAGROVE_GUI=ON \
    -DPELAGROVE_TESTS=OFF >/dev/null
  cmake --build "$BB" -j2
  mkdir -p "$DATA" "$SAMPLES"
}

# Unpacked again and again, so that its writes do not spill into the next timed run.
settle() {
  rm -rf "$BIN/cramfs" "$DATA/work" "$DATA/copy"
  sync
}

conversion_by_program() { "$BIN/runbat" "$BIN/run.bat"; }
conversion_by_hand() {
  sh "$ROOT/bench/by_hand.sh" "$DATA/work" "$DATA/old.dump" "$DATA/skin300" "$DATA/new-by-hand.dump"
}

bench_conversion() {
  echo "== 1. The conversion: runbat run.bat against the same four steps by hand"
  make_data firmware firmware
  make_data skin300 skin 300 1024 102400
  [ -f "$DATA/old.dump" ] || /usr/sbin/mkfs.cramfs -b 4096 "$DATA/firmware" "$DATA/old.dump" >/dev/null
  settle
  # The program's own script, written by GO itself into the program's directory. A new dump left
  # by an earlier run would be kept aside by GO, and then refused as long as it waits there.
  rm -f "$DATA/new-by-program.dump" "$DATA/new-by-program.dump.kept"
  "$TOOLS/write_script" "$BIN/" "$DATA/old.dump" "$DATA/new-by-program.dump" "$DATA/skin300" ||
    fail "GO refused"
  pairs conversion settle conversion_by_program conversion_by_hand
  cmp -s "$DATA/new-by-program.dump" "$DATA/new-by-hand.dump" &&
    SAME_DUMPS="byte for byte the same" || SAME_DUMPS="**not** the same"
  row "1. Conversion, runbat run.bat ÷ by hand (ratio)" "$SAMPLES/conversion.ratio" 1 "%.3f" 1.05
  row "  the same, ratio of processor times" "$SAMPLES/conversion.cpu-ratio" 1 "%.3f" ""
  row "  runbat run.bat (ms)" "$SAMPLES/conversion.a" 1000 "%.0f" ""
  row "  by hand: fsck.cramfs, cp -a, mkfs.cramfs, rm -rf (ms)" "$SAMPLES/conversion.b" 1000 "%.0f" ""
}

# The command line's whole conversion, and the same four lines of run.bat run by hand.
cli_conversion() {
  "$BIN/pelagrove-cli" --quiet "$DATA/old.dump" "$DATA/new-by-program.dump" "$DATA/skin300"
}
cli_settle() {
  settle
  rm -f "$DATA/new-by-program.dump" "$DATA/new-by-program.dump.kept"
}

bench_cli() {
  echo "== 7. pelagrove-cli against running the four lines of run.bat by hand"
  [ -x "$BIN/pelagrove-cli" ] || fail "no pelagrove-cli in this build"
  make_data firmware firmware
  make_data skin300 skin 300 1024 102400
  [ -f "$DATA/old.dump" ] || /usr/sbin/mkfs.cramfs -b 4096 "$DATA/firmware" "$DATA/old.dump" >/dev/null
  cli_settle
  # The same run.bat as the command writes: GO's own, without starting it.
  "$TOOLS/write_script" "$BIN/" "$DATA/old.dump" "$DATA/new-by-program.dump" "$DATA/skin300" ||
    fail "GO refused"
  pairs cli cli_settle cli_conversion conversion_by_program
  row "7. Command line, pelagrove-cli ÷ runbat run.bat by hand (ratio)" "$SAMPLES/cli.ratio" 1 "%.3f" 1.05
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
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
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
  make_data noise noise 250
  [ -f "$DATA/large.dump" ] || /usr/sbin/mkfs.cramfs -b 4096 "$DATA/noise" "$DATA/large.dump" >/dev/null
  "$TOOLS/go_bench" "$DATA/large.dump" "$DATA/skin5000" \
    --benchmark_filter='^(GoStartingNothing|Crc32AndStat|CheckTheNewDump|Crc32OfTheDump)' \
    --benchmark_repetitions="$RUNS" --benchmark_out="$SAMPLES/checks.json" \
    --benchmark_out_format=json --benchmark_display_aggregates_only=true | grep -E "median|Bench"
  local name
  for name in GoStartingNothing/skin5000 Crc32AndStatEveryFile/skin5000 CheckTheNewDump \
    Crc32OfTheDump; do
    jq -r --arg name "$name" '.benchmarks[] | select(.name == $name and .run_type == "iteration")
      | .real_time' "$SAMPLES/checks.json" >"$SAMPLES/checks.${name//\//.}"
  done
  paste -d' ' "$SAMPLES/checks.GoStartingNothing.skin5000" \
    "$SAMPLES/checks.Crc32AndStatEveryFile.skin5000" | awk '{ print $1 / $2 }' >"$SAMPLES/checks.go.ratio"
  paste -d' ' "$SAMPLES/checks.CheckTheNewDump" "$SAMPLES/checks.Crc32OfTheDump" |
    awk '{ print $1 / $2 }' >"$SAMPLES/checks.result.ratio"
  row "6. GO, 256 MiB old dump, 5,000 skin files ÷ crc32 read + stat per file (ratio)" \
    "$SAMPLES/checks.go.ratio" 1 "%.3f" 1.3
  row "  GO, 256 MiB old dump, 5,000 skin files (ms)" "$SAMPLES/checks.GoStartingNothing.skin5000" 1 "%.1f" ""
  row "  floor: crc32 read of the dump + one fstatat per file (ms)" \
    "$SAMPLES/checks.Crc32AndStatEveryFile.skin5000" 1 "%.1f" ""
  row "  result check of a 256 MiB new dump ÷ crc32 read (ratio)" "$SAMPLES/checks.result.ratio" 1 "%.3f" 1.3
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
    echo "Each figure: median, min and max of $RUNS runs after one warm-up; a ratio is taken per"
    echo "pair run side by side, the side that goes first alternating."
    echo
    cat "$table"
    echo
    echo "The two new dumps of item 1, by the program and by hand, are $SAME_DUMPS."
    echo
    echo "Ratios per pair: conversion $(paste -sd' ' "$SAMPLES/conversion.ratio");" \
      "copy $(paste -sd' ' "$SAMPLES/copy.ratio")."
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
SAME_DUMPS="not compared"
for item in $ITEMS; do
  case $item in
    1) bench_conversion ;;
    2) bench_copy ;;
    3) bench_start ;;
    4) bench_go ;;
    5) bench_tree ;;
    6) bench_checks ;;
    7) bench_cli ;;
    *) fail "no item $item; items are 1 to 6" ;;
  esac
done
settle
echo
printf '%s\n' "| What | Median | Min | Max | Target | Met |" "${ROWS[@]}"
if [ "$ITEMS" = "1 2 3 4 5 6" ]; then
  ((RUNS >= 5)) || fail "RUNS=$RUNS: a result needs at least 5 runs; nothing written"
  write_results
fi
