#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Linux build, then the
# Windows builds (mingw-w64) with their tests under Wine. The 32-bit Windows build and its tests
# start first and run beside the rest: where they run in an emulated machine they take most of
# one core for a quarter of an hour. Their output comes last.
source "$(dirname "$0")/common.sh"
install_missing "${LINUX_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
i686_log=$(mktemp)
# A group of its own, so that an early end stops all it started.
trap 'rm -f "$i686_log"; [ -z "${i686_run:-}" ] || kill -- "-$i686_run" 2>/dev/null' EXIT
setsid bash "$ROOT/scripts/windows-tests.sh" i686 >"$i686_log" 2>&1 &
i686_run=$!
status=0
build_linux || status=1
(cd "$BUILD" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300) || status=1
# The fuzz targets built and run a few seconds each over their corpora (docs/fuzzing.md).
bash "$ROOT/scripts/fuzz.sh" 5 || status=1
bash "$ROOT/scripts/windows-tests.sh" x86_64 || status=1
wait "$i686_run" || status=1
i686_run=""
echo "=== the 32-bit Windows build and its tests ==="
cat "$i686_log"
exit $status
