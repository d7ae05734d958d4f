#!/usr/bin/env bash
# The start-up failure dialog on a real X server (run it under tests/support/with_xvfb.sh): a port that
# is not there opens it, and each termination signal (a launcher's TERM, Ctrl+C, a closed terminal's
# HUP) closes it and ends the program with status 1, as "Quit" does.
# Usage: x11_start_up_dialog_test.sh path/to/pasteurizer-sim
set -uo pipefail
set -m # the program in a process group of its own, with Ctrl+C's SIGINT not ignored as for a background job

program=$1
work=$(mktemp -d)
source "$(dirname "$0")/../support/x11_program.sh"
export SDL_AUDIODRIVER=dummy
pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
dialog_is_up() {
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its dialog showed"
    xwininfo -name "Pasteurizer Simulator" >/dev/null 2>&1
}
has_ended() { ! kill -0 "$pid" 2>/dev/null; }

for signal in TERM INT HUP; do
    "$program" --port ppdev:/dev/parport-not-here >"$work/out" 2>"$work/err" &
    pid=$!
    poll 30 dialog_is_up || fail "no start-up failure dialog"
    kill -"$signal" "$pid"
    poll 10 has_ended || fail "SIG$signal left the dialog open"
    wait "$pid"
    status=$?
    pid=""
    [ "$status" -eq 1 ] || fail "SIG$signal: the program ended with status $status, not 1"
    grep -q "the port driver did not start" "$work/err" || fail "SIG$signal: the cause is not on standard error"
done
echo "the start-up failure dialog ends on TERM, INT and HUP"
