#!/usr/bin/env bash
# Draws docs/trend.png: the trend window after one whole batch on the virtual bench, ticked by hand on
# the run's own clock and rendered on Qt's offscreen platform, so no X server is needed and the picture
# is the same on every run. Builds the release preset's trend_picture first when it is missing.
# Usage: scripts/trend-screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/release/benchmarks/trend_picture
out=${1:-docs/trend.png}
if [ ! -x "$program" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target trend_picture
fi
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen "$program" "$out"
