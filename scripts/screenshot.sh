#!/usr/bin/env bash
# Takes a screenshot of the running window on a virtual X server and writes it to docs/screenshot.png.
# The screen is as large as the laid-out client area, so the window fills it. Builds the release preset
# first when the program is missing. Usage: scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
caption="Vatrix / Quorvel Project / Tesmar / Spring 2009"
program=build/release/app/pasteurizer-sim

if [ "${1:-}" = "--on-display" ]; then
    # Inside the virtual X server: run the program, wait for its window, take the picture.
    out=$2
    QT_QPA_PLATFORM=xcb "$program" &
    pid=$!
    for _ in $(seq 50); do
        xwininfo -name "$caption" >/dev/null 2>&1 && break
        sleep 0.2
    done
    sleep 1.5 # two ticks of the pulse timer: the START face has turned white
    import -window root "$out"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    exit 0
fi

out=${1:-docs/screenshot.png}
if [ ! -x "$program" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target pasteurizer-sim
fi
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1016x688x24" "$0" --on-display "$out"
echo "wrote $out"
