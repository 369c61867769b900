#!/usr/bin/env bash
# The Debian package that CPack makes of a build: its name, its files, links and modes as
# dpkg-deb unpacks them, its dependencies, and lintian's verdict (no errors).
# Usage: package_test.sh CPACK BUILD_DIR
# Debian packages: dpkg-dev file lintian
set -euo pipefail
cpack=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAILED: $*"; status=1; }

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/out/pelagrove_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; echo "FAILED: no $deb"; exit 1; }

# Every file and link with its mode, owner and link target; folders are left out.
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort -k3 \
  >"$work/listing"
{
  for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
    echo "-rw-r--r-- root/root ./usr/share/icons/hicolor/$size/apps/pelagrove.png"
  done
  cat <<'LIST'
lrwxrwxrwx root/root ./usr/bin/pelagrove -> ../lib/pelagrove/pelagrove
lrwxrwxrwx root/root ./usr/bin/pelagrove-cli -> ../lib/pelagrove/pelagrove-cli
-rwxr-xr-x root/root ./usr/lib/pelagrove/cramfsck
-rwxr-xr-x root/root ./usr/lib/pelagrove/mkcramfs.exe
-rwxr-xr-x root/root ./usr/lib/pelagrove/pelagrove
-rwxr-xr-x root/root ./usr/lib/pelagrove/pelagrove-cli
-rwxr-xr-x root/root ./usr/lib/pelagrove/runbat
-rw-r--r-- root/root ./usr/share/applications/pelagrove.desktop
-rw-r--r-- root/root ./usr/share/doc/pelagrove/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/pelagrove/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/pelagrove.svg
-rw-r--r-- root/root ./usr/share/man/man1/pelagrove-cli.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/pelagrove.1.gz
LIST
} | sort -k3 >"$work/expected"
diff -u "$work/expected" "$work/listing" || fail "the package's files differ (- expected, + found)"

# The links lead to the programs, which are stripped.
for command in pelagrove pelagrove-cli; do
  [ -f "$work/root/usr/bin/$command" ] || fail "/usr/bin/$command leads nowhere"
done
for program in "$work"/root/usr/lib/pelagrove/*; do
  file -b "$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# The libraries come from dpkg-shlibdeps; the platform plugins and a terminal are named.
depends=$(dpkg-deb -f "$deb" Depends)
names=" $(echo "$depends" | tr ',|' '\n\n' | awk '{ print $1 }' | tr '\n' ' ') "
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libfontconfig1 zlib1g \
  qt6-qpa-plugins; do
  [[ $names == *" $package "* ]] || fail "Depends lacks $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "xterm | x-terminal-emulator" ] ||
  fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# lintian: no errors; the warnings left are named in docs/install.md.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 ||
  fail "lintian reports errors"
cat "$work/lintian"

[ $status -eq 0 ] && echo "package_test: $(basename "$deb") holds what it should"
exit $status
