# Shared by the scripts here: install the Debian packages that are missing, configure and build.
# The packages are installed as root: directly when run as root (as CI does), else through sudo;
# without sudo the one apt-get line to run as root is printed. Building and running stay with
# the user who runs the script.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"

# What the Linux program and its companions need to build and run.
LINUX_PACKAGES=(cmake g++ make googletest libgtest-dev qt6-base-dev libfontconfig-dev zlib1g-dev
  libssl-dev xterm)
# What CPack needs to make the Debian package: dpkg-shlibdeps finds the libraries it depends on.
DEB_PACKAGES=(dpkg-dev file)
# What the tests need besides: util-linux's cramfs tools and 7-Zip read the images ours write,
# fakeroot lets the tests make images with device nodes and foreign owners without root; strace
# shows the order in which a conversion puts its files on the disk; clang's libFuzzer and
# sanitizers build the fuzz targets (scripts/fuzz.sh).
TEST_PACKAGES=(fakeroot util-linux-extra 7zip strace clang libclang-rt-14-dev libfuzzer-14-dev)
# What the Windows cross builds and their tests under Wine need. The 32-bit programs, the ones
# that ship, run under wine32, a package of the i386 architecture: install_missing adds it; on a
# kernel that runs no 32-bit code, in an i386 machine under qemu-system-i386, whose start-up
# files are built with cpio and whose X connections socat carries. The same machine mounts the
# new dumps with the kernel's cramfs, built from the kernel's source, which xz-utils unpacks.
# wixl makes the Windows installer (package-windows.sh); msitools' msiinfo and msiextract read it
# back in its test.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  binutils-mingw-w64-x86-64 wine wine64 wine32:i386 xvfb util-linux-extra zip qemu-system-x86
  cpio socat icoutils xz-utils wixl msitools)
# The package's tests: CPack, desktop-file-validate for the menu entry, lintian for the package.
TEST_PACKAGES+=(desktop-file-utils lintian "${DEB_PACKAGES[@]}")
# The power cuts (scripts/power-cut.sh) format a card as vfat and check it as a device does.
TEST_PACKAGES+=(dosfstools)

install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  # A package named NAME:ARCH (wine32:i386) needs its architecture added to dpkg first.
  local arches=() add_arches="" arch
  for package in "${missing[@]}"; do
    [[ $package == *:* ]] || continue
    arch=${package##*:}
    dpkg --print-foreign-architectures | grep -qx "$arch" && continue
    arches+=("$arch")
    add_arches+="dpkg --add-architecture $arch && "
  done
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "These packages are missing. Install them as root, then run this again:"
      echo "  ${add_arches}apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  for arch in "${arches[@]}"; do "${as_root[@]}" dpkg --add-architecture "$arch"; done
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# build_windows_bench TARGETS...: the benchmarks' own x86_64 Release build in build-bench-win64/.
BUILD_WINDOWS_BENCH="$ROOT/build-bench-win64"
build_windows_bench() {
  local toolchain=()
  [ -f "$BUILD_WINDOWS_BENCH/CMakeCache.txt" ] ||
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake")
  cmake -S "$ROOT" -B "$BUILD_WINDOWS_BENCH" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPELAGROVE_TESTS=OFF -DPELAGROVE_BENCH=ON >/dev/null
  cmake --build "$BUILD_WINDOWS_BENCH" -j2 --target "$@" >/dev/null
}

build_linux() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$BUILD" -j2
}
