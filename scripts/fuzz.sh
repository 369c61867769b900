#!/usr/bin/env bash
# bash scripts/fuzz.sh [SECONDS [TARGET...]]
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/, makes their seeds, and runs each target (all of them when none is named:
# image unpack dump_form attributes journal written_record batch_words) for SECONDS (60 when not
# given) under nice, PELAGROVE_FUZZ_PARALLEL of them at a time (1 when not set). A target's corpus
# grows in build-fuzz/corpus/TARGET and starts from its seeds and the inputs of earlier findings
# (fuzz/regressions/TARGET), the inputs that stop it go to build-fuzz/findings/TARGET, its
# output to build-fuzz/logs/TARGET.log. Prints for each target the inputs run, the coverage (edges
# and features), the processor time and the findings; exits 1 when any target found something.
# Without clang it says so and does nothing.
source "$(dirname "$0")/common.sh"
FUZZ_BUILD="$ROOT/build-fuzz"
ALL_TARGETS=(image unpack dump_form attributes journal written_record batch_words)
declare -A SEEDS=([image]=images [unpack]=images [dump_form]=dump_form [attributes]=attributes
  [journal]=journal [written_record]=written_record [batch_words]=batch_words)
declare -A DICTIONARIES=([image]=cramfs [unpack]=cramfs [dump_form]=cramfs
  [attributes]=attributes [journal]=journal [batch_words]=batch_words)

duration=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${ALL_TARGETS[@]}")
for target in "${targets[@]}"; do
  [ -n "${SEEDS[$target]:-}" ] || { echo "fuzz.sh: no target $target (${ALL_TARGETS[*]})"; exit 2; }
done

install_missing "${LINUX_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: no clang++: the fuzz targets are not built"
  exit 0
fi
cmake -S "$ROOT" -B "$FUZZ_BUILD" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELAGROVE_FUZZ=ON -DPELAGROVE_GUI=OFF -DPELAGROVE_TESTS=OFF >/dev/null
cmake --build "$FUZZ_BUILD" -j2 --target fuzzers >/dev/null
rm -rf "$FUZZ_BUILD/seeds"
"$FUZZ_BUILD/bin/make_seeds" "$FUZZ_BUILD/seeds"

# The targets' scratch files, on a memory file system where there is one.
PELAGROVE_FUZZ_SCRATCH=$(mktemp -d /dev/shm/pelagrove-fuzz.XXXXXX 2>/dev/null || mktemp -d)
export PELAGROVE_FUZZ_SCRATCH
trap 'rm -rf "$PELAGROVE_FUZZ_SCRATCH"' EXIT

# run TARGET: fuzzes it; its processor time in seconds, as the shell counts its children's, goes
# to logs/TARGET.cpu.
run() {
  local target=$1 log="$FUZZ_BUILD/logs/$1.log" options=()
  mkdir -p "$FUZZ_BUILD/corpus/$target" "$FUZZ_BUILD/findings/$target"
  # The inputs of earlier findings, run first, before any mutation.
  local regressions=()
  [ ! -d "$ROOT/fuzz/regressions/$target" ] || regressions=("$ROOT/fuzz/regressions/$target")
  [ -z "${DICTIONARIES[$target]:-}" ] ||
    options+=(-dict="$ROOT/fuzz/${DICTIONARIES[$target]}.dict")
  nice -n 10 "$FUZZ_BUILD/bin/fuzz_$target" "${options[@]}" -max_total_time="$duration" \
    -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$FUZZ_BUILD/findings/$target/" \
    "$FUZZ_BUILD/corpus/$target" "$FUZZ_BUILD/seeds/${SEEDS[$target]}" "${regressions[@]}" \
    >"$log" 2>&1 || true
  # Written by the shell itself: in a pipe, times would run in a child that has no children.
  times >"$FUZZ_BUILD/logs/$target.times"
  awk 'NR == 2 { split($0, t, /[ms]+/); print t[1] * 60 + t[2] + t[3] * 60 + t[4] }' \
    "$FUZZ_BUILD/logs/$target.times" >"$FUZZ_BUILD/logs/$target.cpu"
}

mkdir -p "$FUZZ_BUILD/logs"
touch "$FUZZ_BUILD/logs/started"  # the findings of this run are newer
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "${PELAGROVE_FUZZ_PARALLEL:-1}" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (run "$target") &
  running=$((running + 1))
done
wait

status=0
printf '%-16s %12s %8s %9s %8s  %s\n' target "inputs run" edges features "cpu (s)" findings
total_inputs=0 total_cpu=0
for target in "${targets[@]}"; do
  log="$FUZZ_BUILD/logs/$target.log"
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 || true)
  edges=$(echo "$coverage" | awk '{ print $2 }')
  features=$(echo "$coverage" | awk '{ print $4 }')
  cpu=$(cat "$FUZZ_BUILD/logs/$target.cpu")
  found=$(find "$FUZZ_BUILD/findings/$target" -type f -newer "$FUZZ_BUILD/logs/started")
  # A run that a finding stopped prints no final stats; its inputs are the last count shown.
  [ -n "$inputs" ] || inputs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  printf '%-16s %12s %8s %9s %8.0f  %s\n' "$target" "${inputs:-0}" "${edges:-?}" \
    "${features:-?}" "$cpu" "$(echo "$found" | grep -c . || true)"
  for file in $found; do
    echo "  $file: $(grep -m1 -E 'FINDING|ERROR:' "$log" || true)"
    status=1
  done
  total_inputs=$((total_inputs + ${inputs:-0}))
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { print a + b }')
done
printf '%-16s %12s %8s %9s %8.0f\n' total "$total_inputs" "" "" "$total_cpu"
exit $status
