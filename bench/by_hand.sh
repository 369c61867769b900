#!/bin/sh
# by_hand.sh WORK_DIR OLD_DUMP SKIN_DIR NEW_DUMP: the four steps of run.bat done by hand with
# the bare tools, the floor for the program's own run. Like run.bat, each step runs whatever the
# outcome of the one before.
/usr/sbin/fsck.cramfs --blocksize 4096 --extract="$1" "$2"
cp -a "$3/." "$1/usr/gp2x/"
/usr/sbin/mkfs.cramfs -b 4096 "$1" "$4"
rm -rf "$1"
