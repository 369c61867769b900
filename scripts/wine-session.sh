# Sourced by the scripts that run Windows programs: a throw-away Wine prefix that cannot reach the
# host and a private X server (Wine needs a display for windows), both ended when the sourcing
# script exits.
#   start_wine_session NAME [i386-guest]
#     NAME prefixes the messages. Exports WINE (the command that runs a Windows program),
#     WINE_DRIVE (the one host folder Windows programs see, as drive D:, and HOME), DISPLAY;
#     sets WINE_SCRATCH and WINE_RUNS_32BIT (yes when 32-bit programs run). With i386-guest,
#     Wine runs in a 32-bit x86 machine under qemu-system-i386 (i386-guest.sh) instead of on
#     the host: for the 32-bit programs where the host's kernel runs no 32-bit code.
#   start_xvfb NAME DIR       A private X server alone, for programs other than Wine's.
#   copy_to_wine_drive DIR    Copies a program's folder (its files and its wine-data/ folder) to
#                             the drive, prints the copy's path.
#
# A new prefix maps Z: to the host's root, and Wine shows a Unix link as a plain folder, so
# Windows code that removes a folder recursively can follow a link anywhere. Here Z: is removed
# and D: maps the session's own folder only; what a test runs is copied there.
# Wine's own \\?\unix\ paths still reach every Unix path: no prefix setting closes them.

source "$(dirname "${BASH_SOURCE[0]}")/i386-guest.sh"
I386_GUEST_DIR=${I386_GUEST_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-win32/i386-guest}

start_wine_session() {
  local name=$1 where=${2:-host}
  WINE_SCRATCH=$(mktemp -d)
  WINE_DRIVE=$WINE_SCRATCH/drive
  # The prefix's user folders (Desktop, Documents...) link to $HOME: into the drive, too.
  export WINEPREFIX=$WINE_SCRATCH/prefix HOME=$WINE_DRIVE WINE_DRIVE WINEDEBUG=-all WINEARCH=win64
  # Wine turns file names into Unix ones through the locale: without a UTF-8 one (a clean
  # environment has none) files whose names hold non-ASCII letters cannot be made.
  export LC_ALL=C.UTF-8
  unset WAYLAND_DISPLAY
  WINE_XVFB_PID=
  trap end_wine_session EXIT
  mkdir -p "$WINE_DRIVE" "$WINEPREFIX"
  map_wine_drives

  start_xvfb "$name" "$WINE_SCRATCH"
  WINE_XVFB_PID=$XVFB_PID
  [ "$where" = i386-guest ] && { start_wine_session_in_guest "$name"; return; }

  # Debian's `wine` runs the 32-bit loader whenever wine32 is installed, and that fails for every
  # program on a kernel that runs no 32-bit code; the 64-bit loader starts the prefix.
  local wine64=/usr/lib/wine/wine64
  [ -x "$wine64" ] || wine64=$(command -v wine64 || command -v wine)

  # Wine's output goes to files: the server and the services it starts outlive the command that
  # started them and would hold a pipe open. The server stays for all that follows, as on a
  # desktop where Wine is in use already. No Mono or Gecko: nothing here needs them.
  make_wine_prefix "$name" 300 "$wine64" wineserver

  # 32-bit programs need wine32 and a kernel that runs 32-bit code; then `wine` runs both kinds.
  local probe=0
  timeout 60 wine 'C:\windows\syswow64\cmd.exe' /c exit 7 >/dev/null 2>&1 </dev/null || probe=$?
  WINE_RUNS_32BIT="" WINE=$wine64
  if [ $probe -eq 7 ]; then WINE_RUNS_32BIT=yes WINE=wine; fi
  export WINE
}

# Starts a private X server, which writes its display number and log into the folder DIR, and
# exports DISPLAY; XVFB_PID is its process, for the caller to end (end_wine_session does).
#   start_xvfb NAME DIR
start_xvfb() {
  local name=$1 dir=$2
  # -noreset: without it the server resets whenever its last client leaves, and a program
  # connecting in that moment fails. The server picks a free display and writes it to fd 3.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$dir/display" \
    >"$dir/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
  done
  [ -s "$dir/display" ] || { echo "$name: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$dir/display")"
}

# Starts the prefix's server for good and makes the prefix, within LIMIT seconds; RUN runs a
# Windows program, SERVER... is the server's command. They run in the scratch folder, which the
# i386 machine sees too.
#   make_wine_prefix NAME LIMIT RUN SERVER...
make_wine_prefix() {
  local name=$1 limit=$2 run=$3
  shift 3
  echo "$name: preparing a Wine prefix in $WINEPREFIX"
  (cd "$WINE_SCRATCH" && timeout 60 "$@" -p) >"$WINE_SCRATCH/wineserver.log" 2>&1
  # Wine's own waits (for its services, for its desktop) are fixed: on a loaded machine, and in
  # the emulated one, the first wineboot can miss them. The second finishes what the first began.
  local attempt
  for attempt in 1 2; do
    (cd "$WINE_SCRATCH" &&
      WINEDEBUG=err+all WINEDLLOVERRIDES="mscoree,mshtml=" timeout "$limit" "$run" wineboot --init) \
      >"$WINE_SCRATCH/wineboot.log" 2>&1 && break
    echo "$name: wineboot failed or timed out (attempt $attempt):" >&2
    tail -n 20 "$WINE_SCRATCH/wineboot.log" >&2
    [ $attempt -eq 1 ] || exit 1
  done
  check_wine_drives "$name"
}

# The session's Wine in the i386 machine: a 32-bit prefix, made and served there.
start_wine_session_in_guest() {
  local name=$1
  export WINEARCH=win32 I386_GUEST_JOBS=$WINE_SCRATCH/guest
  export WINE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/i386-guest-run.sh
  echo "$name: starting the i386 machine"
  start_i386_guest "$name" || exit 1
  export I386_GUEST_PID
  make_wine_prefix "$name" 1200 "$WINE" "$WINE" --wineserver
  local probe=0
  (cd "$WINE_SCRATCH" && timeout 300 "$WINE" 'C:\windows\system32\cmd.exe' /c exit 7) \
    >/dev/null 2>&1 </dev/null || probe=$?
  WINE_RUNS_32BIT=""
  if [ $probe -eq 7 ]; then WINE_RUNS_32BIT=yes; fi
}

# Gives the new prefix two drives: C: (its own drive_c) and D: (the session's drive). Wine adds
# C: and Z: only when it makes the folder of the drives itself, and learns of the drives when
# it starts the prefix: so before wineboot.
map_wine_drives() {
  mkdir -p "$WINEPREFIX/dosdevices" "$WINEPREFIX/drive_c"
  ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
  ln -s "$WINE_DRIVE" "$WINEPREFIX/dosdevices/d:"
}

# Fails unless every drive of the prefix lies inside the session's folder.
check_wine_drives() {
  local name=$1 scratch drive target
  scratch=$(realpath "$WINE_SCRATCH")
  for drive in "$WINEPREFIX"/dosdevices/?:; do
    target=$(realpath "$drive")
    case $target/ in
      "$scratch"/*) ;;
      *) echo "$name: drive $(basename "$drive") reaches $target, outside the session" >&2; exit 1 ;;
    esac
  done
}

# Copies the files of the folder DIR (a program and its companions) to a new folder on the
# session's drive, and prints the copy's path.
copy_to_wine_drive() {
  local copy
  copy=$(mktemp -d "$WINE_DRIVE/run.XXXXXX") || return 1
  find "$1" -maxdepth 1 -type f -exec cp -p -t "$copy" {} + || return 1
  # What a test reads besides its program (images, the tools that ship) lies in wine-data/.
  if [ -d "$1/wine-data" ]; then cp -Rp "$1/wine-data" "$copy/" || return 1; fi
  echo "$copy"
}

end_wine_session() {
  if [ -n "${I386_GUEST_PID:-}" ]; then
    timeout 60 "$WINE" --wineserver -k >/dev/null 2>&1 || true
    stop_i386_guest
  else
    timeout 60 wineserver -k >/dev/null 2>&1 || true
  fi
  [ -z "${WINE_XVFB_PID:-}" ] || kill "$WINE_XVFB_PID" 2>/dev/null || true
  rm -rf "$WINE_SCRATCH"
}
