# Sourced by the on-screen tests of the open, verify and delivery screens:
# start the program with its status probe, feed it text and clicks, wait for
# what its screens show.
#   start_program CONFIG_DIR [ARGS...]   sets app, window, probe
#   set_clipboard TEXT                   waits until the clipboard serves TEXT
#   with_ctrl KEY...                     presses the keys with ctrl held
#   map_keysyms CHAR...                  gives each character a key of its own for the whole test
#   clipboard_after TEXT                 prints the clipboard once it no longer serves TEXT
#   paste_at X Y TEXT                    clicks a field and replaces its text with TEXT
#   choose_in_open_dialog PATH           answers the native open dialog a click just asked for
#   settle                               waits until the window's picture stops changing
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
  settle
}

# The program draws only after input, so a picture that holds still means it
# has taken in everything sent so far. A slow build (the sanitizers) needs this
# between steps that depend on each other.
settle() {
  local previous="" current i
  for i in $(seq 1 50); do
    eval "$(xdotool getwindowgeometry --shell "$window")"
    current=$(import -silent -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage png:- 2>/dev/null | md5sum)
    [ "$current" = "$previous" ] && return 0
    previous=$current
    sleep 0.15
  done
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

# xdotool types a character missing from the keyboard map by binding a spare
# key to it for a moment; a program that reads the key event after the
# binding is undone sees another character. Characters bound here keep their
# key, so xdotool finds them in the map and binds nothing. Waits until the
# program has had time to read the new map.
map_keysyms() {
  local spare char code
  spare=($(xmodmap -pke | awk 'NF == 3 && $1 == "keycode" && $2 > 200 { print $2 }'))
  for char in "$@"; do
    code=$(printf '%s' "$char" | iconv -f UTF-8 -t UTF-32BE | od -An -tx1 | tr -d ' \n' | sed 's/^0*//')
    [ "${#spare[@]}" -gt 0 ] || { echo "no spare key for $char" >&2; return 1; }
    xmodmap -e "keycode ${spare[0]} = U$(printf '%04X' "0x$code")"
    spare=("${spare[@]:1}")
  done
  sleep 0.5
}

clipboard_after() {
  local before=$1 now i
  for i in $(seq 1 30); do
    now=$(xclip -o -selection clipboard 2>/dev/null || true)
    [ "$now" != "$before" ] && { printf '%s' "$now"; return 0; }
    sleep 0.1
  done
  printf '%s' "$now"
}

paste_at() {
  xdotool mousemove --window "$window" "$1" "$2" click 1
  set_clipboard "$3"
  settle
  with_ctrl a v
  settle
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

# The dialog is the program's second window. The path goes in through the
# clipboard: typed, the location entry's completion eats characters.
choose_in_open_dialog() {
  local path=$1 dialog="" i
  for i in $(seq 1 100); do
    dialog=$(xdotool search --onlyvisible --class lateryn-desktop 2>/dev/null | grep -vx "$window" | head -n1 || true)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  [ -n "$dialog" ] || { echo "the open dialog did not appear" >&2; return 1; }
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  sleep 0.5
  set_clipboard "$path"
  with_ctrl l a v
  sleep 0.5
  xdotool key --clearmodifiers Return
  for i in $(seq 1 100); do
    xdotool search --onlyvisible --class lateryn-desktop 2>/dev/null | grep -qx "$dialog" || break
    sleep 0.1
  done
  xdotool windowactivate --sync "$window" 2>/dev/null || true
}
