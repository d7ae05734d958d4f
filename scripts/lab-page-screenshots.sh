#!/usr/bin/env bash
# Takes the lab page's screenshots in docs/ (lab-page.png, lab-page-instructor.png, lab-page-viewer.png,
# lab-page-phone.png) with the page test's own lab: mosquitto with the shipped configuration, 30 benches and
# headless Chromium. Usage: scripts/lab-page-screenshots.sh [BUILD_DIR]   (default build/debug; the page
# must be built there: cmake --build --preset debug --target pasteurizer_lab_page)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
page="$build/lab/lab-page"
if [ ! -f "$page/lab.js" ]; then
    echo "lab-page-screenshots: no lab page in $page; build it first (target pasteurizer_lab_page)" >&2
    exit 2
fi
python=python3
python3 -c 'import selenium, paho.mqtt' 2>/dev/null || python=/usr/bin/python3
program=()
[ -x "$build/app/pasteurizer-sim" ] && "$build/app/pasteurizer-sim" --help 2>/dev/null | grep -q -- '--lab ' &&
    program=(--program "$build/app/pasteurizer-sim")
exec "$python" tests/lab/page_test.py --source . --page "$page" --screenshots docs "${program[@]}"
