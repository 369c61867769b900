#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Linux build, then the
# Windows builds (mingw-w64) with their tests under Wine.
source "$(dirname "$0")/common.sh"
install_missing "${LINUX_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
build_linux
status=0
(cd "$BUILD" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300) || status=1
bash "$ROOT/scripts/windows-tests.sh" || status=1
exit $status
