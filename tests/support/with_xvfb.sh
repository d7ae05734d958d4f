#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb picks a free display number itself (-displayfd), so
# two of these started at once never race for one number, and no authority file in a temporary folder
# is needed (the server takes local connections only). -noreset: by default the server resets each time
# its last client leaves and refuses a client that comes during the reset, so the readiness probe below
# (a client that connects and leaves) would make the command's own first connection fail now and then.
# Usage: with_xvfb.sh "-screen 0 WxHxD" command [arguments...]
set -uo pipefail

screen=$1
shift
work=$(mktemp -d)
mkfifo "$work/display"
# shellcheck disable=SC2086 # the screen argument is several words on purpose
Xvfb -displayfd 3 -nolisten tcp -noreset $screen 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
cleanup() {
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The server writes its display number once it takes connections; it gets thirty seconds.
number=""
read -r -t 30 number <"$work/display"
if [ -z "$number" ]; then
    echo "FAIL: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
# Said ready is not always taking clients yet on a loaded machine: wait until one gets through.
for _ in $(seq 50); do
    xdpyinfo -display ":$number" >/dev/null 2>&1 && break
    sleep 0.2
done
xdpyinfo -display ":$number" >/dev/null 2>"$work/client.log" || {
    echo "FAIL: no client gets through to the X server on :$number" >&2
    cat "$work/client.log" "$work/xvfb.log" >&2
    exit 1
}
DISPLAY=":$number" "$@"
