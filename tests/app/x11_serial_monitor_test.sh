#!/usr/bin/env bash
# The Serial Monitor of the program on a real X server (run it under tests/support/with_xvfb.sh), on a
# simulated board running the echo firmware: the monitor's window appears, a line typed into it and sent
# with Return reaches the firmware's RX, comes back on its TX and shows on standard error and in the
# monitor; a TERM then ends the program normally.
# Usage: x11_serial_monitor_test.sh path/to/pasteurizer-sim path/to/serial_echo.hex
set -uo pipefail

program=$1
firmware=$2
work=$(mktemp -d)
source "$(dirname "$0")/../support/x11_program.sh"
"$program" --port "avr:$firmware" --no-sound >"$work/out" 2>"$work/err" &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended early"; }
monitor_is_up() {
    alive
    xwininfo -name "Serial Monitor" >"$work/info" 2>/dev/null
}
said() { # the firmware's line on standard error
    alive
    grep -qx "serial: $1" "$work/err"
}

poll 20 monitor_is_up || fail "no window named \"Serial Monitor\""
poll 20 said "echo ready" || fail "the firmware never said \"echo ready\""
left=$(awk '/Absolute upper-left X/ {print $4}' "$work/info")
top=$(awk '/Absolute upper-left Y/ {print $4}' "$work/info")
width=$(awk '/Width:/ {print $2}' "$work/info")
height=$(awk '/Height:/ {print $2}' "$work/info")
window=$(awk '/Window id:/ {print $4}' "$work/info")
text_pixels() { # the dark pixels in the top of the monitor's view, where its first lines are
    import -window "$window" "$work/shot.png" 2>/dev/null
    convert "$work/shot.png" -crop "$((width - 8))x60+4+2" -colorspace Gray -threshold 50% -negate \
        -format "%[fx:int(w*h*mean)]" info:
}
shows_text() { before=$(text_pixels) && [ "$before" -gt 0 ]; }
poll 10 shows_text || fail "the monitor does not show \"echo ready\""
# The line to type into is the window's bottom row: a click there gives it the keyboard.
xdotool mousemove $((left + width / 2)) $((top + height - 8)) click 1
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$((window))" ]; }
poll 10 has_focus || fail "a click on the Serial Monitor does not give it the keyboard"
xdotool type --delay 20 "hello board"
xdotool key Return
poll 20 said "hello board" || fail "the line typed into the monitor did not come back from the firmware"

# The monitor shows it too: more text in its view than before, when it held "echo ready" alone.
shows_more() { [ "$(text_pixels)" -gt "$before" ]; }
poll 10 shows_more || fail "the monitor does not show the line that came back"

kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status on TERM"
echo "a line typed into the Serial Monitor came back from the firmware on $DISPLAY"
