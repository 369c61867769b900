#!/usr/bin/env bash
# Runs a command beside an i386 machine of its own (i386-guest.sh), for tests that ask the
# machine's Linux kernel (kernel-cramfs-list.sh): no Wine, no X server, no network. The command
# finds the machine through I386_GUEST_PID and I386_GUEST_JOBS; the machine ends with it.
# Exits 77, which CTest counts as skipped, only where no machine can run here at all.
#   with-i386-guest.sh COMMAND [ARGUMENTS...]
set -u
source "$(dirname "$0")/i386-guest.sh"
if ! command -v qemu-system-i386 >/dev/null; then
  echo "with-i386-guest: SKIPPED $(basename "$1"): qemu-system-i386 is missing (Debian's"
  echo "  qemu-system-x86), and no i386 machine runs here."
  exit 77
fi
prepare_i386_guest "$I386_GUEST_DIR" || exit 1
scratch=$(mktemp -d)
trap 'stop_i386_guest; rm -rf "$scratch"' EXIT
trap 'exit 143' TERM INT HUP
start_i386_guest with-i386-guest "$I386_GUEST_DIR" "$scratch" 1024 || exit 1
export I386_GUEST_PID I386_GUEST_JOBS=$scratch/guest
"$@"
