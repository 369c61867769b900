#!/usr/bin/env bash
# Installs what is missing, builds a Release build of its own in build-bench/, runs the
# benchmarks, prints the table and writes it, with the machine and the findings, to
# bench/results.md. Each item is a file of its own in bench/items/, over bench/lib.sh.
#   bash bench/run.sh            every item; RUNS=N runs of each (7 by default, at least 5), and
#                                RUNS_LARGE=N of the conversion of the 100 MB dump (3 by default)
#   bash bench/run.sh 2 4        only these items: prints their rows, writes nothing
# Items: 1 conversion against the bare tools under fakeroot, 2 the copy alone, 3 start-up,
# 4 GO itself, 5 the chooser's tree on a huge folder, 6 the dumps' checks on the largest cramfs
# image, 7 packing an unpacked tree, 8 unpacking, 9 the packer's memory on the largest images,
# 10 the conversion under Wine, 11 the command line against run.bat by hand, 12 the proven
# conversion against ordinary tools doing the same work, 13 the windows' answer to input while
# a conversion runs. Ratios come from pairs run side by
# side, alternating which side goes first, since the machine is shared and noisy.
source "$(dirname "$0")/lib.sh"

ITEM_NAMES=(- conversion copy startup go tree checks pack unpack memory wine cli floor latency)
ALL_ITEMS="1 2 3 4 5 6 7 8 9 10 11 12 13"
ITEMS=${*:-$ALL_ITEMS}
for item in $ITEMS; do
  [[ $item =~ ^[0-9]+$ ]] && ((item >= 1 && item < ${#ITEM_NAMES[@]})) ||
    fail "no item $item; items are 1 to $((${#ITEM_NAMES[@]} - 1))"
  source "$ROOT/bench/items/${ITEM_NAMES[$item]}.sh"
done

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
      pack unpack wine floor.firmware34.skin400-small floor.firmware34.skin5000-small \
      floor.firmware144.skin400-small floor.firmware144.skin5000-small; do
      echo "- $name: $(paste -sd' ' "$SAMPLES/$name.ratio")"
    done
    echo
    cat "$ROOT/bench/findings.md"
  } >"$ROOT/bench/results.md"
  echo "Wrote bench/results.md."
}

build
LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
for item in $ITEMS; do "bench_${ITEM_NAMES[$item]}"; done
settle
echo
printf '%s\n' "| What | Median | Min | Max | Target | Met |" "${ROWS[@]}"
printf '%s\n' "${NOTES[@]}"
if [ "$ITEMS" = "$ALL_ITEMS" ]; then
  ((RUNS >= 5)) || fail "RUNS=$RUNS: a result needs at least 5 runs; nothing written"
  write_results
fi
