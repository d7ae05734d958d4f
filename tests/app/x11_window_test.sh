#!/usr/bin/env bash
# The program on a real X server (run it under tests/support/with_xvfb.sh): its window appears with its
# caption, asks to be maximised, shows the layout in its colours, the pulse timer repaints the START face
# white, and a TERM ends the program normally.
# Usage: x11_window_test.sh path/to/pasteurizer-sim (run on the virtual bench, which needs no port)
set -uo pipefail

program=$1
# The caption as laid out, and what the program is connected to after it.
caption="Vatrix / Quorvel Project / Tesmar / Spring 2009 — virtual bench"
work=$(mktemp -d)
source "$(dirname "$0")/../support/x11_program.sh"
"$program" --port virtual >"$work/out" 2>"$work/err" &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
window_is_up() {
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    xwininfo -name "$caption" >"$work/info" 2>/dev/null
}

# The window appears within twenty seconds.
poll 20 window_is_up || fail "no window named \"$caption\""
window=$(awk '/Window id:/ {print $4}' "$work/info")
xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ || fail "the window does not ask to be maximised"
left=$(awk '/Absolute upper-left X/ {print $4}' "$work/info")
top=$(awk '/Absolute upper-left Y/ {print $4}' "$work/info")

pixel() { # x y within the client area -> "r,g,b"
    convert "$work/shot.png" -format "%[fx:int(255*p{$(($1 + left)),$(($2 + top))}.r)],%[fx:int(255*p{$(($1 + left)),$(($2 + top))}.g)],%[fx:int(255*p{$(($1 + left)),$(($2 + top))}.b)]" info:
}
expect() { # name x y r,g,b
    local got
    got=$(pixel "$2" "$3")
    [ "$got" = "$4" ] || fail "$1 at $2,$3 is $got, not $4"
}
# Two pulse ticks after the start the START face is white, whatever the window manager did.
start_face_is_white() {
    kill -0 "$pid" 2>/dev/null || fail "the program ended early"
    import -window root "$work/shot.png" 2>/dev/null && [ "$(pixel 14 110)" = "255,255,255" ]
}
poll 20 start_face_is_white || fail "the START face is not white after twenty seconds"
expect "the title band" 300 4 "0,0,192"
expect "Product Boiling" 70 430 "255,255,0"
expect "Product Freezing" 70 486 "0,255,255"
expect "Drain Pump" 815 108 "0,255,0"
expect "Heater" 815 204 "255,0,0"
expect "the valve, closed" 540 136 "255,0,0"
expect "the ground of the drawing" 740 300 "255,255,255"
expect "the window background" 600 600 "224,224,224"
# Asked to end, the program closes its window, runs the shutdown and exits normally.
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status on TERM"
echo "the window shows as laid out on $DISPLAY"
