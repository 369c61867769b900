#!/usr/bin/env bash
# Makes dist/pelagrove_VERSION_ARCH.deb with CPack from a build of its own, build-deb/: the
# programs built with Debian's hardening flags (dpkg-buildflags), no tests. Installs what is
# missing first. Prints the package's path on its last line.
#   apt-get install ./dist/pelagrove_*.deb
source "$(dirname "$0")/common.sh"
install_missing "${LINUX_PACKAGES[@]}" "${DEB_PACKAGES[@]}"

dir="$ROOT/build-deb"
cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELAGROVE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j2
mkdir -p "$ROOT/dist"
rm -f "$ROOT"/dist/pelagrove_*.deb
(cd "$dir" && cpack -B "$ROOT/dist" >/dev/null)
rm -rf "$ROOT/dist/_CPack_Packages"
deb=$(ls "$ROOT"/dist/pelagrove_*.deb)
echo "package-linux: $deb"
