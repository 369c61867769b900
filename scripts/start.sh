#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
source "$(dirname "$0")/common.sh"
install_missing "${LINUX_PACKAGES[@]}"
# The program and the companions it starts, not the tests.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j2 --target pelagrove pelagrove-cli
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Built $BUILD/bin/pelagrove, but there is no display to show it on. To run it on a"
  echo "virtual one:  apt-get install -y xvfb && xvfb-run -a -s -noreset $BUILD/bin/pelagrove"
  exit 1
fi
exec "$BUILD/bin/pelagrove"
