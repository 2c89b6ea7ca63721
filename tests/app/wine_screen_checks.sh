# Checks shared by the Windows program's window tests under wine, sourced
# after on_screen.sh with $window, $app and $work set: the borderless 960×680
# window shows the seal screen, and its close button ends the program with
# status 0.

fail() { echo "$1 (screenshot: ${shot:-none})" >&2; exit 1; }

# The seal screen, on a screenshot saved as $1: the selected navigation row,
# the title bar's shade, the page's text (Cyrillic included) and the colour
# emoji of its labels.
check_seal_screen() { # screenshot
  shot=$1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  [ "${WIDTH}x${HEIGHT}" = 960x680 ] || fail "window is ${WIDTH}x${HEIGHT}"
  local frame text emoji
  frame=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null || true)
  case "$frame" in *"= 0, 0, 0, 0"*|*"not found"*|"") ;; *) fail "decorated: $frame" ;; esac
  shoot "$shot"
  # The Seal row (the first) is the selected one; the title bar has its own shade.
  [ "$(pixel 200 120)" = 'srgb(42,35,15)' ] || fail "Seal row not selected (pixel $(pixel 200 120))"
  [ "$(pixel 480 8)" = 'srgb(14,15,19)' ] || fail "title bar colour $(pixel 480 8)"
  # The page's Cyrillic heading and its text: light pixels right of the
  # navigation column.
  text=$(count 640x140+300+50 'r > 0.8 && g > 0.8 && b > 0.8 ? 1 : 0')
  [ "${text:-0}" -ge 300 ] || fail "no page text drawn ($text light pixels)"
  # Colour emoji: the calendar button's 📅 beside the unlock field draws
  # saturated pixels, which no grey of the palette has.
  emoji=$(count 40x40+540+340 'abs(r-g) > 0.35 || abs(g-b) > 0.35 || abs(b-r) > 0.35 ? 1 : 0')
  [ "${emoji:-0}" -ge 20 ] || fail "no colour emoji drawn ($emoji coloured pixels)"
}

pixel() { convert "$shot" -crop "1x1+$1+$2" +repage -format '%[pixel:p{0,0}]' info: 2>/dev/null; }
# Pixels in a box whose colour passes an fx test.
count() { # geometry fx
  convert "$shot" -crop "$1" +repage -fx "$2" -format '%[fx:mean*w*h]' info: 2>/dev/null | cut -d. -f1
}

# Clicks the close button (6 points from the right edge, 32 wide, in the
# 44-point title bar) and waits for the program to end with status 0.
close_program() {
  local i status=0
  xdotool mousemove --window "$window" $((WIDTH - 6 - 16)) 22 click 1
  for i in $(seq 1 150); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$app" 2>/dev/null && fail "still running after close"
  wait "$app" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/log" >&2; fail "exit status $status"; }
}
