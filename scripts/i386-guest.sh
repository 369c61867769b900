# Sourced by wine-session.sh: a 32-bit x86 Linux machine under qemu-system-i386, for a host whose
# kernel runs no 32-bit code. Its programs are the host's own: the host's /usr and /etc are
# shared with it read-only (the i386 Wine and its libraries come from the host's wine32:i386),
# its shell is a static busybox. Its network reaches nothing but the host's X server, through
# one forwarded port. It runs the commands that i386-guest-run.sh leaves in the session's
# scratch folder, shared with it writable at /share, one at a time.
#
# The Wine prefix and the drive live in the machine's own memory, at the host's paths: Wine
# loads a program whose sections are not page-aligned (every mingw-w64 program) by reading it
# into memory, and over a 9p share those reads leave zeros. So the prefix's first files are
# copied in at start, and a command whose folder lies on the drive gets a copy of that folder
# (what the host put there), removed when the command ends; nothing goes back to the host.
#   prepare_i386_guest DIR    Fetches Debian's i686 kernel and busybox-static (i386) into DIR
#                             once, and builds the machine's start-up files there.
#   start_i386_guest NAME     Starts the machine on the session (WINE_SCRATCH, DISPLAY) and waits
#                             until it takes commands. Sets I386_GUEST_PID.
#   stop_i386_guest           Ends it.

I386_GUEST_MODULES="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  failover net_failover virtio_net netfs fscache 9pnet 9pnet_virtio 9p"

prepare_i386_guest() {
  local dir=$1
  fetch_i386_guest "$dir" || return 1
  write_i386_guest_init >"$dir/root/init" && chmod +x "$dir/root/init" || return 1
  (cd "$dir/root" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initrd.gz"
}

# The kernel, its drivers for the shares and the network, and busybox: fetched once.
fetch_i386_guest() {
  local dir=$1 kernel_package module file
  [ -s "$dir/vmlinuz" ] && return 0
  command -v qemu-system-i386 >/dev/null || { echo "i386 guest: qemu-system-i386 is missing" >&2; return 1; }
  rm -rf "$dir" && mkdir -p "$dir/debs" "$dir/root/bin" "$dir/root/modules" || return 1
  kernel_package=$(apt-cache depends linux-image-686:i386 | awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$kernel_package" ] || { echo "i386 guest: no linux-image-686 in the i386 package lists" >&2; return 1; }
  # apt's own download user cannot write to a folder of ours.
  (cd "$dir/debs" && apt-get -q -o APT::Sandbox::User=root download "$kernel_package" busybox-static:i386) \
    >"$dir/download.log" 2>&1 || { cat "$dir/download.log" >&2; return 1; }
  dpkg-deb -x "$dir"/debs/linux-image-*.deb "$dir/kernel" &&
    dpkg-deb -x "$dir"/debs/busybox-static_*.deb "$dir/busybox" &&
    cp "$dir/busybox/bin/busybox" "$dir/root/bin/" || return 1
  for module in $I386_GUEST_MODULES; do
    file=$(find "$dir/kernel/lib/modules" -name "$module.ko" | head -n 1)
    [ -n "$file" ] || { echo "i386 guest: the kernel has no $module module" >&2; return 1; }
    cp "$file" "$dir/root/modules/" || return 1
  done
  cp "$dir"/kernel/boot/vmlinuz-* "$dir/vmlinuz.new" || return 1
  rm -rf "$dir/kernel" "$dir/busybox" "$dir/debs"
  mv "$dir/vmlinuz.new" "$dir/vmlinuz"
}

# The machine's first process: loads the drivers, mounts the shares and the X port's network,
# makes the prefix and the drive, then takes commands from the shared scratch folder's guest/. A command is a file NAME.job
# (a shell script); its output goes to NAME.out, its exit status to NAME.status, written last.
# NAME.cancel ends a command and all it started.
write_i386_guest_init() {
  cat <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /tmp /usr /etc
mount -t proc proc /proc && mount -t sysfs sys /sys && mount -t devtmpfs dev /dev || exit 1
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o size=90% tmp /tmp && mount -t tmpfs shm /dev/shm && mount -t devpts pts /dev/pts
for module in $(echo $I386_GUEST_MODULES); do insmod /modules/\$module.ko || exit 1; done
EOF
  cat <<'EOF'
for word in $(cat /proc/cmdline); do
  case $word in pelagrove.scratch=*) scratch=${word#*=} ;; esac
done
share="-t 9p -o trans=virtio,version=9p2000.L,msize=262144"
mount $share,ro usr /usr && mount $share,ro etc /etc && ln -s usr/lib /lib || exit 1
mkdir -p /share && mount $share scratch /share || exit 1
mkdir -p "$scratch/drive" && cp -a /share/prefix "$scratch/" || exit 1
ip link set lo up && ip link set eth0 up && ip addr add 10.0.2.15/24 dev eth0

jobs=/share/guest
echo up >"$jobs/ready"
while :; do
  for job in "$jobs"/*.job; do
    [ -e "$job" ] || continue
    name=${job%.job}
    mv "$job" "$name.running"
    # A session of its own: a cancel ends the whole process group.
    setsid sh "$name.running" >"$name.out" 2>&1 </dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      [ -e "$name.cancel" ] && kill -KILL -- "-$pid" 2>/dev/null
      sleep 0.1
    done
    wait "$pid"
    echo $? >"$name.status.new" && mv "$name.status.new" "$name.status"
    rm -f "$name.running"
  done
  sleep 0.1
done
EOF
}

start_i386_guest() {
  local name=$1 dir=$I386_GUEST_DIR display_socket
  case $WINE_SCRATCH in *[[:space:]]*)
    echo "$name: the scratch folder's path holds blanks: $WINE_SCRATCH" >&2; return 1 ;;
  esac
  display_socket=/tmp/.X11-unix/X${DISPLAY#:}
  mkdir -p "$WINE_SCRATCH/guest"
  # restrict=on: the guest reaches nothing on the host or beyond; only the forwarded port, whose
  # every connection socat carries to the X server's socket. Nehalem: with -cpu max the
  # emulated kernel oopses returning to a Wine process.
  # Ahead of the host's own work where it may be: its programs run under Wine's fixed waits.
  local ahead=()
  [ "$(id -u)" -ne 0 ] || ahead=(nice -n -5)
  "${ahead[@]}" qemu-system-i386 -m 3584 -smp 2 -cpu Nehalem -accel tcg,thread=multi -display none -monitor none \
    -no-reboot -serial "file:$WINE_SCRATCH/guest.console" \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 pelagrove.scratch=$WINE_SCRATCH" \
    -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
    -virtfs local,path=/etc,mount_tag=etc,security_model=none,readonly=on \
    -virtfs "local,path=$WINE_SCRATCH,mount_tag=scratch,security_model=none" \
    -netdev "user,id=net,restrict=on,guestfwd=tcp:10.0.2.100:6000-cmd:socat STDIO UNIX-CONNECT:$display_socket" \
    -device virtio-net-pci,netdev=net,romfile= \
    >"$WINE_SCRATCH/guest.qemu.log" 2>&1 &
  I386_GUEST_PID=$!
  local waited
  for waited in $(seq 1200); do
    [ -e "$WINE_SCRATCH/guest/ready" ] && return 0
    kill -0 "$I386_GUEST_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name: the i386 machine did not start:" >&2
  tail -n 20 "$WINE_SCRATCH/guest.qemu.log" "$WINE_SCRATCH/guest.console" >&2
  return 1
}

stop_i386_guest() {
  [ -z "${I386_GUEST_PID:-}" ] && return 0
  kill "$I386_GUEST_PID" 2>/dev/null
  wait "$I386_GUEST_PID" 2>/dev/null
  I386_GUEST_PID=
}
