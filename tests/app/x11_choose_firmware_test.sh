#!/usr/bin/env bash
# The start-up dialog of a board whose firmware will not load, on a real X server (run it under
# tests/support/with_xvfb.sh): Return takes its default, "Choose firmware…", whose file chooser takes
# the path of a good firmware file typed into it; the same board then runs that firmware, which says so
# on its serial line, and the run ends at --until with status 0.
# Usage: x11_choose_firmware_test.sh path/to/pasteurizer-sim path/to/batch.hex
set -uo pipefail

program=$1
firmware=$2
work=$(mktemp -d)
source "$(dirname "$0")/../support/x11_program.sh"
echo "not a firmware image" >"$work/bad.hex"
"$program" --port "avr:$work/bad.hex" --no-sound --speed 10 --until 3s >"$work/out" 2>"$work/err" &
pid=$!
cleanup() {
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended early"; }
shown() {
    alive
    xwininfo -name "$1" >/dev/null 2>&1
}
has_ended() { ! kill -0 "$pid" 2>/dev/null; }

poll 30 shown "Pasteurizer Simulator" || fail "no start-up failure dialog"
grep -q "bad.hex: not a firmware image" "$work/err" || fail "the cause is not on standard error"
# The dialog takes keys once it has the focus: Return until the chooser shows.
poll 20 bash -c 'xdotool key Return; sleep 0.3; xwininfo -name "Choose firmware" >/dev/null 2>&1' ||
    fail "\"Choose firmware…\" is not the dialog's default, or opened no file chooser"
xdotool type --delay 10 "$firmware"
xdotool key Return
poll 60 has_ended || fail "the run on the chosen firmware did not end at --until"
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status, not 0"
grep -q "^serial: batch controller ready" "$work/err" || fail "the chosen firmware did not run"
echo "a bad firmware file's dialog chose another, and the board ran it"
