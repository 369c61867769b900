#!/usr/bin/env bash
# Cuts the power of a real machine during real conversions and judges what its disk keeps.
#   bash scripts/power-cut.sh [CUTS] [ext4|vfat|both]
# CUTS (12 by default) cuts on each file system, spread over the points below in turn. Each cut:
# a fresh pair of disks (a system disk, ext4, that holds the program's state folder, and the
# card, ext4 or vfat, that holds the old dump, the skin and New-Dump, an earlier new dump there
# in two cuts of three), a conversion by pelagrove-cli in the 64-bit machine of cut-guest.sh,
# traced with strace, and at the chosen point every process stops and qemu is killed. The next
# start of the machine checks the disks as a device does (e2fsck -p, fsck.vfat -a), starts the
# program once (a GO that the program must refuse once it has judged the cut run) and lists the
# card. The host then judges with fsck.cramfs and 7zz, which nobody here wrote: New-Dump holds its
# bytes from before GO or the proven new dump, the old dump, the skin and the other files are as
# they were, what the next start said is true, a staged file left is named. Prints a table and
# exits 1 on any loss or false word, 2 when the machine cannot run here.
# Points, each the moment right after the call named:
#   journal   GO made the staged file; the journal is not yet on the disk
#   unpack    the Kth file made in the work folder (the unpack, then the skin's copy)
#   pack      the Kth write of the packer into the staged file, or its record
#   flush     the judgement put the staged image on the disk; the rename is next
#   rename    the staged image was renamed over New-Dump; the folder is not yet on the disk
#   kept      New-Dump's folder was put on the disk; the verdict is not yet kept
#   line      the program printed its line and ended
# The cuts' work lies in build-power-cut/ (kept for a look after a run; PELAGROVE_CUT_WORK names
# another folder, for two runs at once); the machine in build-cut-guest/. PELAGROVE_BUILD names
# the build (build/ by default); PELAGROVE_CUT_SEED the seed of the random choices.
set -u -o pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
source "$here/cut-guest.sh"

cuts=${1:-12} systems=${2:-both}
case $cuts in *[!0-9]* | "" | 0) echo "power-cut: not a number of cuts: $cuts" >&2; exit 3 ;; esac
case $systems in
  both) systems="ext4 vfat" ;;
  ext4 | vfat) ;;
  *) echo "power-cut: not ext4, vfat or both: $systems" >&2; exit 3 ;;
esac
bin=${PELAGROVE_BUILD:-$root/build}/bin
for tool in pelagrove-cli cramfsck mkcramfs.exe runbat; do
  [ -x "$bin/$tool" ] || { echo "power-cut: $bin/$tool is missing: build first" >&2; exit 3; }
done
for tool in qemu-system-x86_64 mkfs.ext4 mkfs.vfat fsck.cramfs 7zz strace; do
  command -v "$tool" >/dev/null ||
    { echo "power-cut: $tool is missing (scripts/common.sh installs it)" >&2; exit 2; }
done
prepare_cut_guest "$CUT_GUEST_DIR" || exit 2

work=${PELAGROVE_CUT_WORK:-$root/build-power-cut}
rm -rf "$work" && mkdir -p "$work/share" || exit 1
share=$work/share
cp "$here/power-cut-watch.awk" "$share/watch.awk" || exit 1
trap 'cut_guest_power' EXIT
trap 'exit 143' TERM INT HUP

POINTS="journal unpack pack flush rename kept line"
# What each point's strace traces (few calls: the rest run untraced), and the line it cuts after.
work_dir='/system/state/pelagrove/cramfs' record='/system/state/pelagrove/run\.written'
declare -A CALLS=(
  [journal]=openat [unpack]=openat,mkdir,mkdirat [pack]=write,writev,close
  [flush]=fsync [rename]=rename,renameat,renameat2 [kept]=fsync [line]=exit_group)
declare -A PATTERN=(
  [journal]='O_CREAT\|O_EXCL.*staged>$'
  [unpack]="(openat\\(.*$work_dir.*O_CREAT|mkdirat?\\(.*$work_dir).*= [0-9]"
  [pack]="(write|writev|close)\\([0-9]+<(/card/new\\.dump\\.staged|$record)>.*= [0-9]"
  [flush]='fsync\([0-9]+</card/new\.dump\.staged>\) += 0'
  [rename]='"new\.dump\.staged", [0-9]+</card>, "new\.dump"\) += 0'
  [kept]='fsync\([0-9]+</card>\) += 0'
  [line]='NEVER')

# The fixture: an old dump of a few dozen files, a skin that replaces half of its usr/gp2x and
# adds a file, and an earlier new dump of other bytes.
make_fixture() {
  local dir=$share/fixture i
  mkdir -p "$dir/old/bin" "$dir/old/etc" "$dir/old/usr/gp2x" "$dir/skin" "$dir/earlier/usr/gp2x"
  for i in $(seq 1 24); do
    head -c $((3000 + i * 1500)) /dev/urandom | base64 >"$dir/old/usr/gp2x/icon$i.png"
  done
  for i in 1 2 3; do head -c 40000 /dev/urandom >"$dir/old/bin/prog$i"; done
  echo hello >"$dir/old/etc/motd"
  for i in $(seq 1 12); do
    head -c $((4000 + i * 2000)) /dev/urandom | base64 >"$dir/skin/icon$((i * 2)).png"
  done
  head -c 9000 /dev/urandom >"$dir/skin/new-skin.bmp"
  echo earlier >"$dir/earlier/usr/gp2x/earlier.txt"
  "$bin/mkcramfs.exe" -q "$dir/old" "$dir/old.dump" &&
    "$bin/mkcramfs.exe" -q "$dir/earlier" "$dir/earlier.dump" && rm -rf "$dir/old" "$dir/earlier"
}

# new_disks CUT FS EARLIER: CUT.system (ext4, empty) and CUT.card (FS, holding the fixture, with
# the earlier new dump at New-Dump when EARLIER is 1), made on the host.
new_disks() {
  local cut=$1 fs=$2 earlier=$3
  truncate -s 48M "$work/$cut.system" "$work/$cut.card" &&
    mkfs.ext4 -q -F "$work/$cut.system" || return 1
  if [ "$fs" = vfat ]; then
    mkfs.vfat "$work/$cut.card" >/dev/null
  else
    mkfs.ext4 -q -F "$work/$cut.card"
  fi
  echo "$earlier" >"$work/$cut.earlier"
}

# The guest's part, sourced by every job: mounting a pair of disks and the program's folder.
cat >"$share/common.sh" <<'GUEST'
export PATH=/bin:/usr/sbin:/usr/bin HOME=/tmp XDG_STATE_HOME=/system/state PELAGROVE_PACK_THREADS=1
# Nothing reaches the disk but what the kernel must write: no timed writeback of dirty pages.
echo 0 >/proc/sys/vm/dirty_writeback_centisecs
mkdir -p /system /card /opt/pelagrove
mountpoint -q /opt/pelagrove ||
  mount -t 9p -o trans=virtio,version=9p2000.L,ro bin /opt/pelagrove || exit 1
# mount_pair SYSTEM CARD FS
mount_pair() { mount -t ext4 "$1" /system && mount -t "$3" "$2" /card; }
cli() { /opt/pelagrove/pelagrove-cli -q "$@"; }
GUEST

# The cut run: fills the card, then converts under strace while the watcher waits for its point.
cat >"$share/run.sh" <<'GUEST'
. /share/common.sh
# run.sh SYSTEM CARD FS EARLIER CALLS PATTERN NTH OUT
system=$1 card=$2 fs=$3 earlier=$4 calls=$5 pattern=$6 nth=$7 out=$8
mount_pair "$system" "$card" "$fs" || exit 1
cp /share/fixture/old.dump /card/old.dump && cp -R /share/fixture/skin /card/skin || exit 1
[ "$earlier" = 0 ] || cp /share/fixture/earlier.dump /card/new.dump || exit 1
sync
mkfifo /tmp/trace
PATTERN=$pattern NTH=$nth awk -f /share/watch.awk </tmp/trace >/dev/null &
watcher=$!
# What the program says goes straight to the host, as the user would have seen it.
strace -f -y -qq --seccomp-bpf -e trace="$calls" \
  -e inject=fsync,rename,renameat:delay_exit=1000000 \
  -o /tmp/trace /opt/pelagrove/pelagrove-cli -q /card/old.dump /card/new.dump /card/skin \
  >"$out.said" 2>"$out.errors"
echo $? >"$out.status"
wait $watcher
sh -c 'kill -STOP -1; echo PELAGROVE-CUT end >/dev/ttyS0'
GUEST

# The next start: checks the disks, starts the program once, lists the card.
cat >"$share/check.sh" <<'GUEST'
. /share/common.sh
# check.sh SYSTEM CARD FS
system=$1 card=$2 fs=$3
e2fsck -p "$system" >/dev/null 2>&1; echo "fsck-system $?"
if [ "$fs" = vfat ]; then
  fsck.vfat -a "$card" >/tmp/fsck 2>&1
else
  e2fsck -p "$card" >/tmp/fsck 2>&1
fi
echo "fsck-card $?"
sed 's/^/fsck| /' /tmp/fsck
mount_pair "$system" "$card" "$fs" || exit 1
# A GO that the program refuses (no such folder) once it has judged what the cut left.
cli /card/old.dump /card/nowhere/x.dump /card/skin >/tmp/said 2>&1
echo "start $?"
sed 's/^/said| /' /tmp/said
(cd /card && find . -type f | sort | while read -r f; do
  echo "file| $(sha256sum <"$f" | cut -c1-64) $f"
done)
mkdir -p /share/card && rm -f /share/card/new.dump
cp /card/new.dump /share/card/new.dump 2>/dev/null
# A staged file left must be named by a GO onto its New-Dump, never taken for a new dump.
if [ -e /card/new.dump.staged ]; then
  cli /card/old.dump /card/new.dump /card/skin >/tmp/said 2>&1
  echo "again $?"
  sed 's/^/again| /' /tmp/said
fi
umount /card /system
GUEST

# guest_job LINE: runs LINE in the machine; returns at its end, or at the cut once the machine is
# dead. Its output is appended to guest.log.
guest_job() {
  local name
  name=$share/guest/$(date +%s%N)
  printf '%s\n' "$1" >"$name.new" && mv "$name.new" "$name.job" || return 1
  until [ -e "$name.status" ]; do
    if grep -qa PELAGROVE-CUT "$share/guest.console" 2>/dev/null; then
      cut_guest_power
      break
    fi
    kill -0 "$I386_GUEST_PID" 2>/dev/null ||
      { echo "power-cut: the machine stopped" >&2; return 1; }
    sleep 0.02
  done
  [ ! -e "$name.out" ] || cat "$name.out" >>"$work/guest.log"
  rm -f "$name".*
}

# The four disk slots: cut N uses vda and vdb when N is even, vdc and vdd when odd, and keeps its
# slots (so its disks' device numbers) at the next start, which checks it and runs cut N+1.
slot_devices() {
  if [ $(($1 % 2)) -eq 0 ]; then echo "/dev/vda /dev/vdb"; else echo "/dev/vdc /dev/vdd"; fi
}

# boot_for FS CHECK RUN: one start of the machine: checks cut CHECK, then cuts RUN ("-": none).
boot_for() {
  local fs=$1 check=$2 run=$3 slots=() cut slot
  for slot in 0 1; do
    [ -e "$work/spare$slot.system" ] ||
      truncate -s 1M "$work/spare$slot.system" "$work/spare$slot.card"
    slots[$slot]="$work/spare$slot.system $work/spare$slot.card"
  done
  for cut in "$check" "$run"; do
    [ "$cut" = - ] || slots[$((cut % 2))]="$work/$cut.system $work/$cut.card"
  done
  : >"$share/guest.console"
  # shellcheck disable=SC2086
  start_cut_guest "$CUT_GUEST_DIR" "$share" "$bin" ${slots[0]} ${slots[1]} || return 1
  if [ "$check" != - ]; then
    guest_job "sh /share/check.sh $(slot_devices "$check") $fs >/share/$check.check 2>&1" ||
      return 1
  fi
  if [ "$run" != - ]; then
    local point=${POINT[$run]}
    guest_job "sh /share/run.sh $(slot_devices "$run") $fs $(cat "$work/$run.earlier") \
'${CALLS[$point]}' '${PATTERN[$point]}' ${NTH[$run]} /share/$run >/share/$run.run 2>&1" ||
      return 1
    grep -qa "PELAGROVE-CUT end" "$share/guest.console" && [ "$point" != line ] &&
      POINT[$run]="line (late)"
  fi
  cut_guest_power
}

# A dump proven to be the old one plus the skin by readers nobody here wrote: util-linux's
# fsck.cramfs and 7-Zip unpack it, and each copy must equal the old dump's unpacked by 7-Zip with
# the skin copied over usr/gp2x. Proven dumps are remembered by their SHA-256.
declare -A PROVEN=()
proven_new_dump() {
  local dump=$1 sum dir=$work/prove
  sum=$(sha256sum <"$dump" | cut -c1-64)
  [ -n "${PROVEN[$sum]:-}" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  7zz x -y -o"$dir/expected" "$share/fixture/old.dump" >/dev/null &&
    cp -R "$share/fixture/skin/." "$dir/expected/usr/gp2x/" &&
    fsck.cramfs --extract="$dir/fsck" "$dump" >/dev/null 2>&1 &&
    7zz x -y -o"$dir/7zz" "$dump" >/dev/null &&
    diff -r "$dir/expected" "$dir/fsck" >/dev/null &&
    diff -r "$dir/expected" "$dir/7zz" >/dev/null ||
    return 1
  PROVEN[$sum]=1
}

# sum_in CHECK PATH: the SHA-256 of the card's file PATH ("./old.dump") as CHECK lists it.
sum_in() { awk -v path="$2" '$1 == "file|" && $3 == path { print $2 }' "$1"; }

# judge FS CUT: one row of results for CUT from its check: fs, point, New-Dump (old, new or
# other), a staged file left (0 or 1), what the next start said (written, failed or nothing),
# and the faults found, "-" for none.
judge() {
  local fs=$1 cut=$2 check=$share/$2.check faults=() state said staged=0 earlier
  earlier=$(cat "$work/$cut.earlier")
  local old_sum earlier_sum now_sum
  old_sum=$(sha256sum <"$share/fixture/old.dump" | cut -c1-64)
  earlier_sum=$(sha256sum <"$share/fixture/earlier.dump" | cut -c1-64)
  now_sum=$(sum_in "$check" ./new.dump)
  if [ -z "$now_sum" ]; then
    if [ "$earlier" = 0 ]; then state=old; else state=other; faults+=("New-Dump is gone"); fi
  elif [ "$earlier" = 1 ] && [ "$now_sum" = "$earlier_sum" ]; then
    state=old
  elif proven_new_dump "$share/card/new.dump"; then
    state=new
  else
    state=other
    faults+=("New-Dump is neither its earlier bytes nor the proven new dump")
  fi
  grep -q '^start ' "$check" || faults+=("the next start did not run")
  if grep -q '^said| New dump written: /card/new.dump ' "$check"; then said=written
  elif grep -q '^said| The conversion failed' "$check"; then said=failed
  else said=nothing; fi
  case $said:$state in
    written:new | failed:old | nothing:old) ;;
    *) faults+=("the next start said $said, New-Dump is $state") ;;
  esac
  if grep -q '^New dump written' "$share/$cut.said" 2>/dev/null && [ "$state" != new ]; then
    faults+=("the line was shown before the cut, New-Dump is $state")
  fi
  [ "$(sum_in "$check" ./old.dump)" = "$old_sum" ] ||
    faults+=("the old dump changed")
  local file sum
  while read -r sum file; do
    [ "$(sum_in "$check" "./skin/$file")" = "$sum" ] ||
      faults+=("the skin's $file changed")
  done < <(cd "$share/fixture/skin" && sha256sum -- * | sed 's/  / /')
  grep '^file| ' "$check" | grep -vE ' \./(old\.dump|new\.dump|new\.dump\.staged|skin/.*)$' |
    sed 's/^file| [0-9a-f]* /a file appeared: /' >"$work/strays"
  while IFS= read -r file; do faults+=("$file"); done <"$work/strays"
  if grep -q '^file| [0-9a-f]* ./new.dump.staged$' "$check"; then
    staged=1
    grep -q '^again 2$' "$check" && grep -q '^again| .*new\.dump\.staged' "$check" ||
      grep -q '^said| .*new\.dump\.staged' "$check" ||
      faults+=("a staged file was left and not named")
  fi
  local point=${POINT[$cut]}
  # From the flush on, the staged image was proven: it may go only into New-Dump's place.
  case $point:$state:$staged in
    flush:old:0 | rename:old:0) faults+=("the proven staged dump was removed") ;;
  esac
  echo "$fs|$point|$state|$staged|$said|$(IFS=';'; echo "${faults[*]:--}")"
}

make_fixture || { echo "power-cut: the fixture could not be made" >&2; exit 1; }
RANDOM=${PELAGROVE_CUT_SEED:-39}
results=$work/results
: >"$results"
read -r -a point_list <<<"$POINTS"
declare -A POINT=() NTH=()
for fs in $systems; do
  previous=-
  for ((cut = 0; cut < cuts; ++cut)); do
    POINT[$cut]=${point_list[$((cut % ${#point_list[@]}))]}
    case ${POINT[$cut]} in
      unpack) NTH[$cut]=$((1 + RANDOM % 40)) ;;
      pack) NTH[$cut]=$((1 + RANDOM % 6)) ;;
      *) NTH[$cut]=1 ;;
    esac
    new_disks "$cut" "$fs" $((cut % 3 != 2)) || exit 1
    echo "power-cut: $fs cut $((cut + 1)) of $cuts: ${POINT[$cut]} ${NTH[$cut]}" >&2
    boot_for "$fs" "$previous" "$cut" || exit 1
    [ "$previous" = - ] || judge "$fs" "$previous" | tee -a "$results" >&2
    [ "$previous" = - ] || rm -f "$work/$previous.system" "$work/$previous.card"
    previous=$cut
  done
  boot_for "$fs" "$previous" - || exit 1
  judge "$fs" "$previous" | tee -a "$results" >&2
  rm -f "$work/$previous.system" "$work/$previous.card"
done

# The table: one row a file system and point.
printf '%-5s %-12s %4s %4s %4s %5s %7s %8s %7s %8s\n' \
  "fs" "point" "cuts" "old" "new" "other" "staged" "written" "failed" "nothing"
awk -F'|' '
  { key = $1 "|" $2; if (!(key in cuts)) order[++n] = key
    ++cuts[key]; ++nd[key "|" $3]; staged[key] += $4; ++said[key "|" $5] }
  END { for (i = 1; i <= n; ++i) { k = order[i]; split(k, part, "|")
    printf "%-5s %-12s %4d %4d %4d %5d %7d %8d %7d %8d\n", part[1], part[2], cuts[k],
      nd[k "|old"], nd[k "|new"], nd[k "|other"], staged[k], said[k "|written"],
      said[k "|failed"], said[k "|nothing"] } }' "$results"
faults=$(awk -F'|' '$6 != "-"' "$results")
if [ -n "$faults" ]; then
  echo "power-cut: faults:"
  echo "$faults"
  exit 1
fi
echo "power-cut: no loss and no false word in $(wc -l <"$results") cuts."
