#!/usr/bin/env bash
# The Win32 chooser's tree under Wine on a folder of 50,000 subfolders: the longest gap of a
# 10 ms timer while the folder is listed (target: at most 50 ms, as for the Qt tree) and the
# time until all are listed.
#   bash bench/windows-tree.sh        RUNS=N runs (5 by default)
# Builds its own x86_64 Release build in build-bench-win64/; runs Wine in a throw-away prefix
# with a private Xvfb. Debian packages: the Windows ones of scripts/common.sh, xvfb.
source "$(dirname "$0")/../scripts/common.sh"
export LC_ALL=C
RUNS=${RUNS:-5}
COUNT=50000
BB="$BUILD_WINDOWS_BENCH"

fail() {
  echo "windows-tree: $*" >&2
  exit 1
}

for tool in wineserver Xvfb; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

build_windows_bench tree_bench

source "$ROOT/scripts/wine-session.sh"
start_wine_session windows-tree

# The folders on the Linux side, in the session's drive, which Wine reaches as D:.
folder="$WINE_DRIVE/dirs$COUNT"
mkdir -p "$folder"
(cd "$folder" && seq -f "d%05g" 0 $((COUNT - 1)) | xargs mkdir)

# The same Wine as the tests ($WINE: the 64-bit loader where wine32 cannot run), on the program
# copied into the session's drive.
mkdir -p "$WINE_DRIVE/bench" && cp "$BB/bench/tree_bench.exe" "$WINE_DRIVE/bench/"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$WINE_SCRATCH/gap" && : >"$WINE_SCRATCH/loaded"
for ((i = 0; i < RUNS; i++)); do
  "$WINE" 'D:\bench\tree_bench.exe' "D:\\dirs$COUNT" "$COUNT" >"$WINE_SCRATCH/out" 2>&1 ||
    fail "tree_bench failed: $(cat "$WINE_SCRATCH/out")"
  gap=$(awk '/^longest gap/ { print $NF }' "$WINE_SCRATCH/out" | tr -d '\r')
  loaded=$(awk '/^loaded in/ { print $NF }' "$WINE_SCRATCH/out" | tr -d '\r')
  echo "run: longest gap $gap ms, all listed in $loaded ms"
  echo "$gap" >>"$WINE_SCRATCH/gap" && echo "$loaded" >>"$WINE_SCRATCH/loaded"
done
printf 'median: longest gap %s ms (target <= 50), all listed in %s ms\n' \
  "$(median <"$WINE_SCRATCH/gap")" "$(median <"$WINE_SCRATCH/loaded")"
