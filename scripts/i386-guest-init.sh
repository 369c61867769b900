#!/bin/busybox sh
# The first process of the i386 machine (i386-guest.sh puts it into the machine's start-up files
# as /init): loads the drivers named in /modules/order, mounts the host's shares, brings up the
# network where the machine has one, then runs the commands left in the shared scratch folder's
# guest/, each as it comes. A command is a file NAME.job (a shell script); its output goes to
# NAME.out, its exit status to NAME.status, written last. NAME.cancel ends a command and all it
# started. The kernel's command line names the scratch folder's host path
# (pelagrove.scratch=PATH): Wine's prefix and drive live at the host's paths in the machine's
# own memory.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /tmp /usr /etc /share
mount -t proc proc /proc && mount -t sysfs sys /sys && mount -t devtmpfs dev /dev || exit 1
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o size=90% tmp /tmp && mount -t tmpfs shm /dev/shm && mount -t devpts pts /dev/pts
while read -r module; do insmod "/modules/$module.ko" || exit 1; done </modules/order

for word in $(cat /proc/cmdline); do
  case $word in pelagrove.scratch=*) scratch=${word#*=} ;; esac
done
share="-t 9p -o trans=virtio,version=9p2000.L,msize=262144"
mount $share,ro usr /usr && mount $share,ro etc /etc && ln -s usr/lib /lib || exit 1
# A 64-bit machine's programs find their loader there.
[ ! -d /usr/lib64 ] || ln -s usr/lib64 /lib64
mount $share scratch /share && mkdir -p "$scratch" || exit 1
ip link set lo up
if ip link show eth0 >/dev/null 2>&1; then
  ip link set eth0 up && ip addr add 10.0.2.15/24 dev eth0
fi

# run_job NAME: runs NAME.running in a session of its own (a cancel ends the whole process
# group) and writes its status.
run_job() {
  setsid sh "$1.running" >"$1.out" 2>&1 </dev/null &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    [ -e "$1.cancel" ] && kill -KILL -- "-$pid" 2>/dev/null
    sleep 0.1
  done
  wait "$pid"
  echo $? >"$1.status.new" && mv "$1.status.new" "$1.status"
  rm -f "$1.running"
}

jobs=/share/guest
echo up >"$jobs/ready"
while :; do
  for job in "$jobs"/*.job; do
    [ -e "$job" ] || continue
    name=${job%.job}
    mv "$job" "$name.running" && run_job "$name" &
  done
  sleep 0.1
done
