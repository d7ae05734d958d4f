#!/usr/bin/env bash
# Takes a screenshot of the running window on a virtual X server and writes it to docs/screenshot.png.
# The program runs on the virtual bench, so no parallel port is needed. The screen is as large as the
# laid-out client area, so the window fills it. Builds the program first when it is missing.
# Fails, and writes nothing, when no window comes up.
# Usage: scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
# The caption as laid out, and what the program is connected to after it.
caption="Vatrix / Quorvel Project / Tesmar / Spring 2009 — virtual bench"
program=build/release/app/pasteurizer-sim
deadline_seconds=20

# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds (0) or the time is up (1).
poll() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}

# The START face at 14,110 of the client area: white once the pulse timer has repainted it.
start_face_is_white() {
    local x y
    x=$(($(xwininfo -name "$caption" | awk '/Absolute upper-left X/ {print $4}') + 14))
    y=$(($(xwininfo -name "$caption" | awk '/Absolute upper-left Y/ {print $4}') + 110))
    import -window root "$shot" 2>/dev/null &&
        [ "$(convert "$shot" -format "%[fx:int(255*p{$x,$y}.r)],%[fx:int(255*p{$x,$y}.g)],%[fx:int(255*p{$x,$y}.b)]" info:)" = "255,255,255" ]
}

if [ "${1:-}" = "--on-display" ]; then
    # Inside the virtual X server: run the program, wait for its window, take the picture.
    out=$2
    shot=$(mktemp --suffix=.png)
    QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$program" --port virtual 2>"$shot.err" &
    pid=$!
    trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$shot" "$shot.err"' EXIT
    window_is_up() {
        kill -0 "$pid" 2>/dev/null || { echo "screenshot: the program ended early:" >&2; cat "$shot.err" >&2; exit 1; }
        xwininfo -name "$caption" >/dev/null 2>&1
    }
    poll "$deadline_seconds" window_is_up ||
        { echo "screenshot: no window \"$caption\" within ${deadline_seconds} s" >&2; cat "$shot.err" >&2; exit 1; }
    poll "$deadline_seconds" start_face_is_white ||
        { echo "screenshot: the window did not finish drawing within ${deadline_seconds} s" >&2; exit 1; }
    cp "$shot" "$out"
    exit 0
fi

out=${1:-docs/screenshot.png}
if [ ! -x "$program" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset program
fi
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1016x688x24" "$0" --on-display "$out"
echo "wrote $out"
