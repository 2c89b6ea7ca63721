# Sourced by the on-screen tests of the open, verify and delivery screens:
# start the program with its status probe, feed it text and clicks, wait for
# what its screens show.
#   start_program CONFIG_DIR [ARGS...]   sets app, window, probe
#   set_clipboard TEXT                   waits until the clipboard serves TEXT
#   with_ctrl KEY...                     presses the keys with ctrl held
#   paste_at X Y TEXT                    clicks a field and replaces its text with TEXT
#   wait_probe JS_CONDITION [SECONDS]    waits until the condition over `p` (the probe JSON) holds
#   shoot FILE                           saves a screenshot of the window

start_program() {
  local config=$1
  shift
  probe="$config/status.json"
  LATERYN_TEST_STATUS_FILE="$probe" XDG_CONFIG_HOME="$config" "$program" "$@" >"$config/log" 2>&1 &
  app=$!
  window=$(wait_for_window lateryn-desktop) || { echo "no window" >&2; cat "$config/log" >&2; return 1; }
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  # The first frames come once the window is mapped; the probe is written by the first one.
  wait_probe 'true' 20
}

set_clipboard() {
  local i
  printf '%s' "$1" | xclip -selection clipboard -i
  for i in $(seq 1 50); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ] && return 0
    sleep 0.1
  done
  echo "clipboard does not serve the text" >&2
  return 1
}

# Ctrl is held down around the keys at the X server, so that a busy machine
# cannot deliver a key without it.
with_ctrl() {
  xdotool keydown ctrl
  sleep 0.1
  xdotool key --delay 150 "$@"
  sleep 0.1
  xdotool keyup ctrl
}

paste_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  set_clipboard "$3"
  with_ctrl a v
}

wait_probe() {
  local condition=$1 seconds=${2:-20} i
  for i in $(seq 1 $((seconds * 10))); do
    if [ -s "$probe" ] && node -e '
      const p = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      process.exit(new Function("p", "return (" + process.argv[2] + ");")(p) ? 0 : 1);' "$probe" "$condition" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "timed out waiting for: $condition" >&2
  [ -s "$probe" ] && cat "$probe" >&2
  return 1
}

shoot() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -silent -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1" 2>/dev/null || true
}
