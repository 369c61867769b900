#!/usr/bin/env bash
# What the i386 machine's Linux kernel shows of the cramfs file system in DUMP, OFFSET bytes into
# it (64 past a uImage header; 0 by default): mounted read-only by the kernel's own cramfs driver
# over a loop device, the way a device mounts its root. One line an entry:
#   E|PATH|MODE|UID:GID|SIZE|MAJOR,MINOR   every entry: its mode (kind and permission bits) and
#                                          its device numbers in hex, as stat gives them
#   L|PATH|TARGET                          a link's target
#   C|PATH|SHA256                          a file's content
# PATH starts with "./". Runs in the machine of with-i386-guest.sh. Exits non-zero, with the
# kernel's messages, when the kernel does not mount the file system or cannot read a file.
#   kernel-cramfs-list.sh DUMP [OFFSET]
set -u
source "$(dirname "$0")/i386-guest.sh"
dump=$1 offset=${2:-0}
case $offset in *[!0-9]* | "") echo "kernel-cramfs-list: not an offset: $offset" >&2; exit 2 ;; esac
scratch=$(dirname "${I386_GUEST_JOBS:?no i386 machine runs here: run under with-i386-guest.sh}")
copy=$(mktemp "$scratch/dump.XXXXXX") || exit 1
trap 'rm -f "$copy"' EXIT
cp "$dump" "$copy" || exit 1

# In the machine's busybox shell; the dump is copied into the machine's memory first.
list=$(cat <<'GUEST'
set -u -o pipefail
image=/tmp/$name mountpoint=/mnt/$name
told() { dmesg | grep -i cramfs | grep -v taint | tail -n 5; }
cp "/share/$name" "$image" && mkdir -p "$mountpoint" || exit 1
device=$(losetup -f) && losetup -r -o "$offset" "$device" "$image" || exit 1
mount -t cramfs -o ro "$device" "$mountpoint" || { told; losetup -d "$device"; exit 1; }
cd "$mountpoint" || exit 1
status=0
find . -exec stat -c 'E|%n|%f|%u:%g|%s|%t,%T' {} + || status=1
find . -type l | while IFS= read -r link; do
  printf 'L|%s|%s\n' "$link" "$(readlink "$link")"
done || status=1
find . -type f -exec sha256sum {} + | sed 's/^\([0-9a-f]*\)  \(.*\)$/C|\2|\1/' || status=1
[ $status -eq 0 ] || told
cd / && umount "$mountpoint" && losetup -d "$device" && rm -f "$image"
exit $status
GUEST
)
run_in_i386_guest "name=${copy##*/} offset=$offset" "$list"
