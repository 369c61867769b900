# Sourced by the scripts that run Windows programs: a throw-away Wine prefix that cannot reach the
# host and a private X server (Wine needs a display for windows), both ended when the sourcing
# script exits, after what that script itself runs at its exit.
#   start_wine_session NAME [i386-guest]
#     NAME prefixes the messages. Exports WINE (the command that runs a Windows program),
#     WINE_DRIVE (the one host folder Windows programs see, as drive D:, and HOME), DISPLAY,
#     WINEPREFIX and Wine's other settings; sets WINE_SCRATCH (the session's folder) and
#     WINE_RUNS_32BIT (yes when 32-bit programs run). With i386-guest, Wine runs in a 32-bit x86
#     machine under qemu-system-i386 (i386-guest.sh) instead of on the host: for the 32-bit
#     programs where the host's kernel runs no 32-bit code; then it also exports
#     I386_GUEST_PID and I386_GUEST_JOBS, which i386-guest-run.sh needs.
#   start_xvfb NAME DIR       A private X server alone, for programs other than Wine's.
#   copy_to_wine_drive DIR [PROGRAM]
#                             Copies a program's folder (its files and its wine-data/ folder) to
#                             the drive, prints the copy's path. With PROGRAM, a test program
#                             of DIR, the other test programs there (*_tests.exe) stay behind.
#
# A new prefix maps Z: to the host's root, and Wine shows a Unix link as a plain folder, so
# Windows code that removes a folder recursively can follow a link anywhere. Here Z: is removed
# and D: maps the session's own folder only; what a test runs is copied there.
# Wine's own \\?\unix\ paths still reach every Unix path: no prefix setting closes them.

source "$(dirname "${BASH_SOURCE[0]}")/i386-guest.sh"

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
  add_exit_step end_wine_session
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

# The session's Wine in the i386 machine: a 32-bit prefix, served there, and a desktop kept for
# the whole session. Making the prefix takes minutes there: it is made once for each version of
# the host's wine32 and kept beside the machine's files, and later sessions unpack it.
start_wine_session_in_guest() {
  local name=$1
  export WINEARCH=win32 I386_GUEST_JOBS=$WINE_SCRATCH/guest
  export WINE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/i386-guest-run.sh
  echo "$name: starting the i386 machine"
  start_i386_guest "$name" "$I386_GUEST_DIR" "$WINE_SCRATCH" 3584 "/tmp/.X11-unix/X${DISPLAY#:}" ||
    exit 1
  export I386_GUEST_PID
  # The prefix and the drive live in the machine's memory, at the host's paths (i386-guest.sh);
  # the prefix starts with the drives the host made for it.
  run_in_i386_guest "mkdir -p '$WINE_DRIVE' && cp -a /share/prefix '$WINE_SCRATCH/'" || exit 1
  local kept
  kept=$I386_GUEST_DIR/wine-prefix-$(dpkg-query -W -f='${Version}' wine32:i386).tar.gz
  if [ -s "$kept" ]; then
    echo "$name: unpacking the Wine prefix kept for this Wine ($kept)"
    # Unpacked on the host, where it is fast, and copied in as one plain archive.
    # Its user folders led to the HOME of the session that made it: they lead to this one's.
    gzip -dc "$kept" >"$WINE_SCRATCH/prefix.tar" &&
      run_in_i386_guest "tar -xf /share/prefix.tar -C '$WINEPREFIX' || exit 1" \
        "find '$WINEPREFIX/drive_c/users' -type l | while read -r link; do" \
        "  case \$(readlink \"\$link\") in /*) ln -sfn '$HOME' \"\$link\" || exit 1 ;; esac" \
        "done" || exit 1
    rm -f "$WINE_SCRATCH/prefix.tar"
    (cd "$WINE_SCRATCH" && timeout 60 "$WINE" --wineserver -p) >"$WINE_SCRATCH/wineserver.log" 2>&1
  else
    make_wine_prefix "$name" 1200 "$WINE" "$WINE" --wineserver
    keep_guest_prefix "$kept"
  fi
  local probe=0
  (cd "$WINE_SCRATCH" && timeout 300 "$WINE" 'C:\windows\system32\cmd.exe' /c exit 7) \
    >/dev/null 2>&1 </dev/null || probe=$?
  WINE_RUNS_32BIT=""
  if [ $probe -eq 7 ]; then WINE_RUNS_32BIT=yes; fi
  start_guest_desktop "$name"
}

# Keeps the machine's new prefix in the file KEPT, all but its drives and the name of its
# server's folder (Debian's wineserver notes it there). The server writes the registry out when
# it ends; it is started again after.
keep_guest_prefix() {
  local kept=$1
  (cd "$WINE_SCRATCH" && timeout 120 "$WINE" --wineserver -k && timeout 60 "$WINE" --wineserver -w &&
    run_in_i386_guest "cd '$WINEPREFIX' && tar -cf /share/prefix.tar \$(ls -A | grep -vx -e dosdevices -e wineserver)" &&
    timeout 60 "$WINE" --wineserver -p) >>"$WINE_SCRATCH/wineserver.log" 2>&1 ||
    { echo "keeping the Wine prefix failed:" >&2; tail -n 20 "$WINE_SCRATCH/wineserver.log" >&2; exit 1; }
  gzip -1 <"$WINE_SCRATCH/prefix.tar" >"$kept.new" && mv "$kept.new" "$kept" || exit 1
  rm -f "$WINE_SCRATCH/prefix.tar"
}

# Wine starts its desktop's process (explorer.exe /desktop) for the first window a program
# opens, and waits a fixed 10 seconds for it. Emulated, it needs longer: the desktop is then
# made without it, and no window of the session opens ("The explorer process failed to start").
# So the session starts the desktop itself and waits until it takes messages. Wine closes a
# desktop a second after its last user has gone: a console that waits for input that never
# comes keeps it for the session.
start_guest_desktop() {
  local name=$1 waited state
  echo "$name: starting Wine's desktop"
  (cd "$WINE_DRIVE" &&
    WINEDEBUG=err+all,trace+explorer "$WINE" --detached /tmp/desktop.log explorer.exe /desktop) || exit 1
  for waited in $(seq 600); do
    state=0
    run_in_i386_guest "grep -q 'desktop message loop starting' /tmp/desktop.log && exit 0" \
      "ps | grep -q '[e]xplorer.exe' || exit 2" "exit 1" || state=$?
    [ $state -eq 0 ] && break
    if [ $state -eq 2 ] || [ "$waited" -eq 600 ]; then
      echo "$name: Wine's desktop did not start:" >&2
      run_in_i386_guest "grep -v trace: /tmp/desktop.log | tail -n 20" >&2
      exit 1
    fi
    sleep 1
  done
  (cd "$WINE_DRIVE" && "$WINE" --detached /tmp/desktop-user.log cmd.exe /k) || exit 1
  echo "$name: Wine's desktop is up (about $waited s)"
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
# session's drive, and prints the copy's path. The other test programs, tens of megabytes each,
# are left out: the i386 machine copies every file in once more, slowly.
copy_to_wine_drive() {
  local copy program=${2:-}
  copy=$(mktemp -d "$WINE_DRIVE/run.XXXXXX") || return 1
  find "$1" -maxdepth 1 -type f ! \( -name '*_tests.exe' ! -name "${program:-*}" \) \
    -exec cp -p -t "$copy" {} + || return 1
  # What a test reads besides its program (images, the tools that ship) lies in wine-data/.
  if [ -d "$1/wine-data" ]; then cp -Rp "$1/wine-data" "$copy/" || return 1; fi
  echo "$copy"
}

# Adds COMMAND to what the shell runs at its exit, after what is there already.
add_exit_step() {
  local step=$1 there
  there=$(trap -p EXIT)
  eval "set -- ${there:-trap -- '' EXIT}"
  trap "$3${3:+$'\n'}$step" EXIT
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
