#!/usr/bin/env bash
# Runs a command where 32-bit x86 programs run under qemu-user, for a kernel that runs no 32-bit
# code itself: in a user and mount namespace of its own, binfmt_misc is mounted and qemu-i386 is
# registered there for 32-bit ELF programs, so nothing changes for the rest of the system.
#   qemu-i386.sh COMMAND ARGUMENTS...
# Exits 125 when it cannot be set up (no qemu-i386-static, no namespaces, no binfmt_misc).
set -euo pipefail
qemu=/usr/bin/qemu-i386-static
[ -x "$qemu" ] || { echo "qemu-i386: $qemu is missing (Debian: qemu-user-static)" >&2; exit 125; }
[ $# -gt 0 ] || { echo "usage: qemu-i386.sh COMMAND ARGUMENTS..." >&2; exit 2; }

# The ELF header of a 32-bit x86 program and the bits that tell it: class, data, machine.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
setup="mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc &&
  echo ':qemu-i386:M::$magic:$mask:$qemu:F' >/proc/sys/fs/binfmt_misc/register"
# Without a reserved address space every 32-bit Wine process spends a minute or more in failed
# reservations of its own.
export QEMU_RESERVED_VA=0x82000000
unshare --user --map-root-user --mount true 2>/dev/null ||
  { echo "qemu-i386: this system makes no user namespaces" >&2; exit 125; }
exec unshare --user --map-root-user --mount bash -c "$setup || exit 125; exec \"\$@\"" qemu-i386 "$@"
