#!/bin/sh
# by_tools.sh OLD_DUMP TREE SKIN_DIR WORK_DIR NEW_DUMP: the floor of a conversion done with
# ordinary tools, one after the other: read the old dump, copy its tree (unpacked beforehand),
# compress the skin, write a dump's bytes, remove the copy. What a user waits for at the least.
set -e
cat "$1" >/dev/null
cp -a "$2" "$4"
tar -C "$3" -cf - . | gzip -6 >/dev/null
cp "$1" "$5"
rm -rf "$4"
