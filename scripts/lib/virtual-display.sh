# Sourced by the desktop test scripts: a virtual X display (Xvfb) with a
# window manager (openbox), torn down when the calling script exits.
#   start_virtual_display [WIDTHxHEIGHT]   sets DISPLAY
#   wait_for_window CLASS [SECONDS]        prints the window id once it is mapped

_vd_pids=()
_vd_stop() {
  local pid
  for pid in "${_vd_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_vd_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${_vd_dir:-}" ] && rm -rf "$_vd_dir"
}

start_virtual_display() {
  local size=${1:-1280x900}
  _vd_dir=$(mktemp -d)
  trap _vd_stop EXIT
  # -displayfd picks a free display number and reports it once the server is ready.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$_vd_dir/display" >"$_vd_dir/xvfb.log" 2>&1 &
  _vd_pids+=($!)
  local i
  for i in $(seq 1 100); do
    [ -s "$_vd_dir/display" ] && break
    sleep 0.1
  done
  [ -s "$_vd_dir/display" ] || { echo "Xvfb did not start" >&2; cat "$_vd_dir/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$_vd_dir/display")"
  # The window manager owns the screen once it has set its supporting-window
  # property. On a loaded machine it can take long, or give up at start; it
  # is then started once more.
  local attempt wm
  for attempt in 1 2; do
    openbox --sm-disable >>"$_vd_dir/openbox.log" 2>&1 &
    wm=$!
    _vd_pids+=($wm)
    for i in $(seq 1 300); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.1
    done
    kill "$wm" 2>/dev/null || true
  done
  echo "openbox did not start" >&2
  cat "$_vd_dir/openbox.log" >&2
  return 1
}

wait_for_window() {
  local class=$1 seconds=${2:-20} id i
  for i in $(seq 1 $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
