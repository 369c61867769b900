# Sourced: a 32-bit x86 Linux machine under qemu-system-i386, for what needs a 32-bit kernel that
# this host may lack: the 32-bit Windows programs under Wine (wine-session.sh) and the kernel's
# own cramfs driver (kernel-cramfs-list.sh). Its programs are the host's own: the host's /usr and
# /etc are shared with it read-only (the i386 Wine and its libraries come from the host's
# wine32:i386), its shell is a static busybox. It runs the commands left in a scratch folder of
# the host, shared with it writable at /share (i386-guest-init.sh, its first process).
#
# Debian builds cramfs into none of its kernels: the machine gets it as a module built here for
# its kernel, from Debian's source of that same kernel version.
#   I386_GUEST_DIR           Where the machine's files are kept: build-i386-guest/ beside the
#                            build folders, unless set before sourcing.
#   prepare_i386_guest DIR   Fetches Debian's i686 kernel, its headers and source, and
#                            busybox-static (i386) into DIR once, with apt-get download (nothing
#                            is installed), builds the cramfs module, and makes the machine's
#                            start-up files there. Safe to run from two scripts at once.
#   start_i386_guest NAME DIR SCRATCH MEMORY [X_SOCKET]
#                            Starts the machine of DIR with MEMORY MiB on the host folder SCRATCH
#                            and waits until it takes commands. With X_SOCKET, its network
#                            reaches that X server's socket at 10.0.2.100:6000, and nothing else;
#                            without, it has no network. Sets I386_GUEST_PID; NAME prefixes the
#                            messages.
#   run_in_i386_guest SCRIPT...  Runs the shell script SCRIPT (its lines) in the machine of
#                            I386_GUEST_PID and I386_GUEST_JOBS (SCRATCH/guest), prints its
#                            output and returns its status; a TERM or an interrupt ends it there.
#   stop_i386_guest          Ends the machine of I386_GUEST_PID.

I386_GUEST_DIR=${I386_GUEST_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-i386-guest}

# The drivers for the shares, the network, loop devices and cramfs, in the order they load.
I386_GUEST_MODULES="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  failover net_failover virtio_net netfs fscache 9pnet 9pnet_virtio 9p loop"

prepare_i386_guest() {
  local dir=$1
  mkdir -p "$dir" || return 1
  (
    flock 9 || exit 1
    fetch_i386_guest "$dir" || exit 1
    rm -rf "$dir/root" && mkdir -p "$dir/root/bin" || exit 1
    cp "$dir/busybox" "$dir/root/bin/" && cp -R "$dir/modules" "$dir/root/" || exit 1
    cp "$(dirname "${BASH_SOURCE[0]}")/i386-guest-init.sh" "$dir/root/init" && chmod +x "$dir/root/init" || exit 1
    (cd "$dir/root" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initrd.gz.new" &&
      mv "$dir/initrd.gz.new" "$dir/initrd.gz"
  ) 9>"$dir/.lock"
}

# The kernel and its drivers, busybox, the cramfs module: fetched and built once. vmlinuz comes
# last: its presence says that the rest is there.
fetch_i386_guest() {
  local dir=$1 kernel_package release version module file
  [ -s "$dir/vmlinuz" ] && return 0
  command -v qemu-system-i386 >/dev/null || { echo "i386 guest: qemu-system-i386 is missing" >&2; return 1; }
  rm -rf "${dir:?}"/* && mkdir -p "$dir/debs" "$dir/modules" || return 1
  kernel_package=$(apt-cache depends linux-image-686:i386 | awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$kernel_package" ] || { echo "i386 guest: no linux-image-686 in the i386 package lists" >&2; return 1; }
  i386_guest_download "$dir" "$kernel_package" busybox-static:i386 || return 1
  dpkg-deb -x "$dir"/debs/linux-image-*.deb "$dir/kernel" &&
    dpkg-deb -x "$dir"/debs/busybox-static_*.deb "$dir/busybox.deb" &&
    cp "$dir/busybox.deb/bin/busybox" "$dir/busybox" || return 1
  : >"$dir/modules/order"
  for module in $I386_GUEST_MODULES; do
    file=$(find "$dir/kernel/lib/modules" -name "$module.ko" | head -n 1)
    [ -n "$file" ] || { echo "i386 guest: the kernel has no $module module" >&2; return 1; }
    cp "$file" "$dir/modules/" && echo "$module" >>"$dir/modules/order" || return 1
  done
  version=$(dpkg-deb -f "$dir"/debs/linux-image-*.deb Version) || return 1
  release=${kernel_package#linux-image-}
  build_i386_guest_cramfs "$dir" "${release%:*}" "$version" || return 1
  echo cramfs >>"$dir/modules/order"
  cp "$dir"/kernel/boot/vmlinuz-* "$dir/vmlinuz.new" || return 1
  rm -rf "$dir/kernel" "$dir/busybox.deb" "$dir/debs" "$dir/cramfs-build"
  mv "$dir/vmlinuz.new" "$dir/vmlinuz"
}

# i386_guest_download DIR PACKAGE...: the packages' files into DIR/debs.
i386_guest_download() {
  local dir=$1
  shift
  # apt's own download user cannot write to a folder of ours.
  (cd "$dir/debs" && apt-get -q -o APT::Sandbox::User=root download "$@") >"$dir/download.log" 2>&1 ||
    { cat "$dir/download.log" >&2; return 1; }
}

# build_i386_guest_cramfs DIR RELEASE VERSION: fs/cramfs of Debian's linux-source of VERSION,
# built against the headers of the kernel RELEASE (6.1.0-58-686, say) with the kbuild tools of
# the same VERSION, into DIR/modules/cramfs.ko. The host's gcc builds it: the headers' own
# settings make it 32-bit code. The block device is its only medium (no MTD).
build_i386_guest_cramfs() {
  local dir=$1 release=$2 version=$3 series build headers
  series=$(echo "$version" | cut -d. -f1-2)
  build=$dir/cramfs-build headers=$build/usr/src/linux-headers-$release
  i386_guest_download "$dir" "linux-headers-$release:i386=$version" \
    "linux-headers-${release%-*}-common=$version" "linux-kbuild-$series=$version" \
    "linux-source-$series=$version" || return 1
  local deb
  for deb in "$dir"/debs/linux-headers-*.deb "$dir"/debs/linux-kbuild-*.deb; do
    dpkg-deb -x "$deb" "$build" || return 1
  done
  # The headers include their common part by its installed path; here they lie elsewhere.
  sed -i "s|/usr/src/|$build/usr/src/|" "$headers/Makefile" || return 1
  dpkg-deb --fsys-tarfile "$dir"/debs/linux-source-*.deb |
    tar -xO "./usr/src/linux-source-$series.tar.xz" |
    tar -xJ -C "$build" "linux-source-$series/fs/cramfs" || return 1
  mkdir -p "$build/module" &&
    cp "$build/linux-source-$series"/fs/cramfs/{inode.c,uncompress.c,internal.h} "$build/module/" &&
    printf 'obj-m := cramfs.o\ncramfs-y := inode.o uncompress.o\nccflags-y := -DCONFIG_CRAMFS_BLOCKDEV=1\n' \
      >"$build/module/Kbuild" || return 1
  make -C "$headers" M="$build/module" modules >"$dir/cramfs-build.log" 2>&1 ||
    { tail -n 30 "$dir/cramfs-build.log" >&2; return 1; }
  cp "$build/module/cramfs.ko" "$dir/modules/"
}

start_i386_guest() {
  local name=$1 dir=$2 scratch=$3 memory=$4 x_socket=${5:-}
  case $scratch in *[[:space:]]*)
    echo "$name: the scratch folder's path holds blanks: $scratch" >&2; return 1 ;;
  esac
  mkdir -p "$scratch/guest"
  # restrict=on: the machine reaches nothing on the host or beyond; only the forwarded port,
  # whose every connection socat carries to the X server's socket.
  local network=(-nic none)
  [ -z "$x_socket" ] || network=(
    -netdev "user,id=net,restrict=on,guestfwd=tcp:10.0.2.100:6000-cmd:socat STDIO UNIX-CONNECT:$x_socket"
    -device virtio-net-pci,netdev=net,romfile=)
  # Ahead of the host's own work where it may be: its programs run under Wine's fixed waits.
  # Nehalem: with -cpu max the emulated kernel oopses returning to a Wine process.
  local ahead=()
  [ "$(id -u)" -ne 0 ] || ahead=(nice -n -5)
  "${ahead[@]}" qemu-system-i386 -m "$memory" -smp 2 -cpu Nehalem -accel tcg,thread=multi \
    -display none -monitor none -no-reboot -serial "file:$scratch/guest.console" \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 pelagrove.scratch=$scratch" \
    -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
    -virtfs local,path=/etc,mount_tag=etc,security_model=none,readonly=on \
    -virtfs "local,path=$scratch,mount_tag=scratch,security_model=none" \
    "${network[@]}" >"$scratch/guest.qemu.log" 2>&1 &
  I386_GUEST_PID=$!
  local waited
  for waited in $(seq 1800); do
    [ -e "$scratch/guest/ready" ] && return 0
    kill -0 "$I386_GUEST_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name: the i386 machine did not start:" >&2
  tail -n 20 "$scratch/guest.qemu.log" "$scratch/guest.console" >&2
  return 1
}

run_in_i386_guest() {
  local jobs=${I386_GUEST_JOBS:?no i386 machine runs here} machine=${I386_GUEST_PID:?no i386 machine runs here}
  local name
  name=$jobs/$(date +%s%N).$$.$RANDOM
  printf '%s\n' "$@" >"$name.new" && mv "$name.new" "$name.job" || return 1
  # The caller's own traps for these signals come back afterwards.
  local callers
  callers=$(trap -p TERM INT HUP)
  trap 'touch "$name.cancel"; exit 1' TERM INT HUP
  until [ -e "$name.status" ]; do
    if ! kill -0 "$machine" 2>/dev/null; then
      echo "i386 guest: the machine has stopped; the end of its console and of qemu's output:" >&2
      tail -n 40 "$jobs/../guest.console" "$jobs/../guest.qemu.log" >&2
      return 1
    fi
    sleep 0.1
  done
  trap - TERM INT HUP
  eval "$callers"
  cat "$name.out"
  local status
  status=$(cat "$name.status")
  rm -f "$name.out" "$name.status" "$name.cancel"
  return "$status"
}

stop_i386_guest() {
  [ -z "${I386_GUEST_PID:-}" ] && return 0
  kill "$I386_GUEST_PID" 2>/dev/null
  wait "$I386_GUEST_PID" 2>/dev/null
  I386_GUEST_PID=
}
