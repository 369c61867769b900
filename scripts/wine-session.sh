# Sourced by the scripts that run Windows programs: a throw-away Wine prefix and a private X
# server (Wine needs a display for windows), both ended when the sourcing script exits.
#   start_wine_session NAME   NAME prefixes the messages; sets WINE_SCRATCH, exports DISPLAY.

start_wine_session() {
  local name=$1
  WINE_SCRATCH=$(mktemp -d)
  # The prefix's user folders link to $HOME, so both are private.
  export WINEPREFIX=$WINE_SCRATCH/prefix HOME=$WINE_SCRATCH/home WINEDEBUG=-all WINEARCH=win64
  unset WAYLAND_DISPLAY
  mkdir -p "$HOME" "$WINEPREFIX"
  WINE_XVFB_PID=
  trap end_wine_session EXIT

  # -noreset: without it the server resets whenever its last client leaves, and a program
  # connecting in that moment fails. The server picks a free display and writes it to fd 3.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$WINE_SCRATCH/display" \
    >"$WINE_SCRATCH/xvfb.log" 2>&1 &
  WINE_XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$WINE_SCRATCH/display" ] && break
    sleep 0.1
  done
  [ -s "$WINE_SCRATCH/display" ] || { echo "$name: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$WINE_SCRATCH/display")"

  # Wine's output goes to files: the server and the services it starts outlive the command that
  # started them and would hold a pipe open. The server stays for all that follows, as on a
  # desktop where Wine is in use already. No Mono or Gecko: nothing here needs them.
  echo "$name: preparing a Wine prefix in $WINEPREFIX"
  timeout 60 wineserver -p >"$WINE_SCRATCH/wineserver.log" 2>&1
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot --init >"$WINE_SCRATCH/wineboot.log" 2>&1 || {
    echo "$name: wineboot failed or timed out:" >&2
    cat "$WINE_SCRATCH/wineboot.log" >&2
    exit 1
  }
}

end_wine_session() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  [ -z "${WINE_XVFB_PID:-}" ] || kill "$WINE_XVFB_PID" 2>/dev/null || true
  rm -rf "$WINE_SCRATCH"
}
