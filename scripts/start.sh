#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
source "$(dirname "$0")/common.sh"
install_missing "${LINUX_PACKAGES[@]}"
build_linux
if [ ! -x "$BUILD/bin/pelagrove" ]; then
  echo "Built the companions in $BUILD/bin; the program's window is not part of this build yet."
  exit 0
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here. To run the program on a virtual one:"
  echo "  apt-get install -y xvfb && xvfb-run -a $BUILD/bin/pelagrove"
  exit 1
fi
exec "$BUILD/bin/pelagrove"
