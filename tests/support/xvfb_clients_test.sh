#!/usr/bin/env bash
# Run under with_xvfb.sh: clients that connect one right after the other all get through. An X server
# that resets when its last client leaves refuses the next one for a moment (Xvfb without -noreset):
# the program would then abort at start-up although the harness had just reached the server.
# Usage: with_xvfb.sh "-screen 0 WxHxD" xvfb_clients_test.sh [COUNT]
set -uo pipefail

count=${1:-200}
refused=0
for _ in $(seq "$count"); do
    xdpyinfo >/dev/null 2>&1 || refused=$((refused + 1))
done
[ "$refused" -eq 0 ] || {
    echo "FAIL: $refused of $count clients were refused by the X server on $DISPLAY" >&2
    exit 1
}
echo "$count clients in a row got through to $DISPLAY"
