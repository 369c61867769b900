#!/bin/sh
# make_images.sh OUT: the images for the Windows conversion test, made on the build machine with
# util-linux's mkfs.cramfs under fakeroot: OUT/old.dump, a firmware with a device node, a fifo, a
# link, a file only root reads and a setuid file of owner 500 and group 60; OUT/skin, a skin; and
# OUT/expected.dump, the old tree with the skin copied over usr/gp2x as a Unix copy keeps owners,
# packed the same way: what a conversion must write, byte for byte.
# Two more old dumps: OUT/no-gp2x.dump, a firmware without usr/gp2x, into which the copy makes
# the folder; OUT/unholdable.dump, a sound image that holds etc/aux.cfg, a name Windows gives to
# a device, so that its unpack fails there.
# And firmwares whose usr/gp2x is a link: OUT/linked.dump (usr/gp2x -> /opt/skin), with
# OUT/linked-expected.dump, the skin copied through the link into opt/skin; OUT/loop.dump, whose
# usr/gp2x leads round a loop of links.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/tree/usr/gp2x/theme" "$out/tree/bin" "$out/tree/root" "$out/tree/dev" \
  "$out/tree/etc" "$out/skin/theme" "$out/skin/icons"
umask 022
printf 'old skin' >"$out/tree/usr/gp2x/skin.png"
printf 'keep' >"$out/tree/usr/gp2x/keep.cfg"
printf 'old colors' >"$out/tree/usr/gp2x/theme/colors.cfg"
printf '#!/bin/sh\nexec sh\n' >"$out/tree/bin/su"
printf 'only root reads this' >"$out/tree/root/secret"
printf 'root:x:0:0' >"$out/tree/etc/passwd"
printf 'new skin' >"$out/skin/skin.png"
printf 'new colors' >"$out/skin/theme/colors.cfg"
printf 'icon' >"$out/skin/icons/home.png"
PATH="$PATH:/usr/sbin:/sbin" fakeroot -- sh -eu -c '
  cd "$1/tree"
  mknod dev/ttyS0 c 4 64
  mkfifo dev/initctl
  chown 500:60 bin/su etc/passwd usr/gp2x/theme/colors.cfg
  chmod 4755 bin/su
  chmod 0600 root/secret
  ln -s ../bin/su usr/su
  mkfs.cramfs -b 4096 . ../old.dump >/dev/null
  cp -R ../skin/. usr/gp2x/
  mkfs.cramfs -b 4096 . ../expected.dump >/dev/null
  printf "a device on Windows" >etc/aux.cfg
  mkfs.cramfs -b 4096 . ../unholdable.dump >/dev/null
  rm -r etc/aux.cfg usr/gp2x
  mkfs.cramfs -b 4096 . ../no-gp2x.dump >/dev/null
  mkdir -p opt/skin
  printf "old skin" >opt/skin/skin.png
  ln -s /opt/skin usr/gp2x
  mkfs.cramfs -b 4096 . ../linked.dump >/dev/null
  cp -R ../skin/. opt/skin/
  mkfs.cramfs -b 4096 . ../linked-expected.dump >/dev/null
  rm usr/gp2x
  ln -s loop usr/gp2x
  ln -s gp2x usr/loop
  mkfs.cramfs -b 4096 . ../loop.dump >/dev/null
' sh "$out"
rm -rf "$out/tree"
