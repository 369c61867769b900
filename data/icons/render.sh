#!/bin/sh
# Renders pelagrove.svg into the PNG sizes of the hicolor icon theme and into pelagrove.ico, the
# Windows programs' icon. The renders are kept in the repository, so that a build needs neither
# tool; run this again after changing the drawing.
# Debian packages: librsvg2-bin icoutils
set -eu
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w $size -h $size pelagrove.svg -o pelagrove-$size.png
done
# Windows draws 256 from a PNG inside the .ico; the smaller ones it wants as bitmaps.
icotool -c -o pelagrove.ico pelagrove-16.png pelagrove-24.png pelagrove-32.png \
  pelagrove-48.png pelagrove-64.png --raw=pelagrove-256.png
