# Sourced: a 64-bit x86 Linux machine under qemu-system-x86_64 with a disk of its own, whose power
# power-cut.sh cuts. Like the i386 machine (i386-guest.sh, whose first process and command
# runner it shares), its programs are the host's own: /usr and /etc shared read-only over 9p,
# and a scratch folder of the host shared writable. Its kernel is Debian's linux-image-amd64,
# fetched with apt-get download and unpacked (nothing is installed); the drivers it needs
# (virtio disk and 9p, ext4, vfat) are modules of that package, loaded in dependency order.
#
# The disk is a raw image file attached with cache=writeback: what the guest's kernel hands to
# the disk lands in the host's page cache, and the guest's flushes become fdatasync on the file.
# Killing qemu loses whatever the guest's kernel had not yet handed over (its own page cache),
# which is what a power cut loses on a disk that keeps what it acknowledged.
#   CUT_GUEST_DIR             Where the machine's files are kept: build-cut-guest/ beside the
#                             build folders, unless set before sourcing.
#   prepare_cut_guest DIR     Fetches the kernel and busybox-static into DIR once and makes the
#                             machine's start-up files there. Safe to run from two scripts at once.
#   start_cut_guest DIR SCRATCH BIN DISK...
#                             Starts the machine of DIR on the host folder SCRATCH with the raw
#                             disk images DISK as /dev/vda, /dev/vdb, ... and the host folder BIN
#                             shared read-only under the tag "bin", and waits until it takes
#                             commands (as the i386 machine: i386-guest-init.sh). Sets
#                             I386_GUEST_PID and I386_GUEST_JOBS.
#   cut_guest_power           Kills the machine of I386_GUEST_PID at once: its power goes.

source "$(dirname "${BASH_SOURCE[0]}")/i386-guest.sh"

CUT_GUEST_DIR=${CUT_GUEST_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-cut-guest}

# What the machine needs; the modules these depend on come first, found in the modules' own
# records. crc32c_generic: ext4's checksums, which the kernel would otherwise ask modprobe for.
CUT_GUEST_MODULES="virtio_pci virtio_blk 9pnet_virtio 9p crc32c_generic ext4 vfat nls_cp437
  nls_ascii nls_utf8"

prepare_cut_guest() {
  local dir=$1
  mkdir -p "$dir" || return 1
  (
    flock 9 || exit 1
    [ -s "$dir/initrd.gz" ] && [ -s "$dir/vmlinux" ] &&
      cmp -s "$dir/init" "$(dirname "${BASH_SOURCE[0]}")/i386-guest-init.sh" && exit 0
    fetch_cut_guest "$dir" || exit 1
    rm -rf "$dir/root" && mkdir -p "$dir/root/bin" || exit 1
    cp "$dir/busybox" "$dir/root/bin/" && cp -R "$dir/modules" "$dir/root/" || exit 1
    cp "$(dirname "${BASH_SOURCE[0]}")/i386-guest-init.sh" "$dir/init" &&
      cp "$dir/init" "$dir/root/init" && chmod +x "$dir/root/init" || exit 1
    (cd "$dir/root" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initrd.gz.new" &&
      mv "$dir/initrd.gz.new" "$dir/initrd.gz"
  ) 9>"$dir/.lock"
}

# The kernel, its modules and busybox; vmlinux comes last: its presence says the rest is there.
fetch_cut_guest() {
  local dir=$1 kernel_package module
  [ -s "$dir/vmlinux" ] && return 0
  command -v qemu-system-x86_64 >/dev/null ||
    { echo "cut guest: qemu-system-x86_64 is missing" >&2; return 1; }
  rm -rf "${dir:?}"/* && mkdir -p "$dir/debs" "$dir/modules" || return 1
  kernel_package=$(apt-cache depends linux-image-amd64 |
    awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$kernel_package" ] ||
    { echo "cut guest: no linux-image-amd64 in the package lists" >&2; return 1; }
  i386_guest_download "$dir" "$kernel_package" busybox-static || return 1
  dpkg-deb -x "$dir"/debs/linux-image-*.deb "$dir/kernel" &&
    dpkg-deb -x "$dir"/debs/busybox-static_*.deb "$dir/busybox.deb" &&
    cp "$dir/busybox.deb/bin/busybox" "$dir/busybox" || return 1
  : >"$dir/modules/order"
  for module in $CUT_GUEST_MODULES; do
    add_cut_guest_module "$dir" "$module" || return 1
  done
  # The kernel unpacked, started at its PVH entry: unpacking it under emulation takes longer
  # than the rest of the start.
  local packed offset
  packed=$(echo "$dir"/kernel/boot/vmlinuz-*)
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$packed" | head -n 1 | cut -d: -f1)
  [ -n "$offset" ] || { echo "cut guest: the kernel is not packed with xz" >&2; return 1; }
  # xz stops reading at the stream's end, which may end tail by SIGPIPE: only xz's word counts.
  tail -c +$((offset + 1)) "$packed" | xz -dc --single-stream >"$dir/vmlinux.new"
  [ "${PIPESTATUS[1]}" -eq 0 ] || return 1
  rm -rf "$dir/kernel" "$dir/busybox.deb" "$dir/debs"
  mv "$dir/vmlinux.new" "$dir/vmlinux"
}

# add_cut_guest_module DIR NAME: NAME's module, after those it depends on (its "depends=" field),
# unless already there.
add_cut_guest_module() {
  local dir=$1 module=$2 file depends
  grep -qx "$module" "$dir/modules/order" && return 0
  file=$(find "$dir/kernel/lib/modules" -name "$module.ko" | head -n 1)
  [ -n "$file" ] || { echo "cut guest: the kernel has no $module module" >&2; return 1; }
  depends=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -n 1)
  for depend in ${depends//,/ }; do
    add_cut_guest_module "$dir" "$depend" || return 1
  done
  cp "$file" "$dir/modules/" && echo "$module" >>"$dir/modules/order"
}

start_cut_guest() {
  local dir=$1 scratch=$2 bin=$3 disk drives=()
  shift 3
  for disk in "$@"; do drives+=(-drive "file=$disk,format=raw,if=virtio,cache=writeback"); done
  case $scratch$bin in *[[:space:]]*)
    echo "cut guest: a path holds blanks: $scratch $bin" >&2; return 1 ;;
  esac
  mkdir -p "$scratch/guest" && rm -f "$scratch/guest/ready" "$scratch/guest.console"
  qemu-system-x86_64 -m 512 -smp 1 -accel tcg \
    -display none -monitor none -no-reboot -nic none -serial "file:$scratch/guest.console" \
    -kernel "$dir/vmlinux" -initrd "$dir/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 pelagrove.scratch=$scratch" \
    "${drives[@]}" \
    -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
    -virtfs local,path=/etc,mount_tag=etc,security_model=none,readonly=on \
    -virtfs "local,path=$bin,mount_tag=bin,security_model=none,readonly=on" \
    -virtfs "local,path=$scratch,mount_tag=scratch,security_model=none" \
    >"$scratch/guest.qemu.log" 2>&1 &
  I386_GUEST_PID=$! I386_GUEST_JOBS=$scratch/guest
  local waited
  for waited in $(seq 3000); do
    [ -e "$scratch/guest/ready" ] && return 0
    kill -0 "$I386_GUEST_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "cut guest: the machine did not start:" >&2
  tail -n 20 "$scratch/guest.qemu.log" "$scratch/guest.console" >&2
  return 1
}

cut_guest_power() {
  [ -z "${I386_GUEST_PID:-}" ] && return 0
  kill -KILL "$I386_GUEST_PID" 2>/dev/null
  wait "$I386_GUEST_PID" 2>/dev/null
  I386_GUEST_PID=
}
