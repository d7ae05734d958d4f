#!/usr/bin/env bash
# Checks the project's own sources the way CI does: formatting with the repository's .clang-format (no
# file changed), then clang-tidy with the repository's .clang-tidy on the core and the port drivers.
# clang-tidy reads the compile commands of a configured build: by default the tidy preset's, the ci
# build's flags with one command per source (the ci build itself compiles sources in batches), which it
# configures first.
# Usage: scripts/check-style.sh [--format-only] [BUILD_DIR]
#   Fix the formatting in place with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."

format_only=false
if [ "${1:-}" = "--format-only" ]; then
    format_only=true
    shift
fi

echo "== formatting (clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

$format_only && exit 0

build=${1:-}
if [ -z "$build" ]; then
    cmake --preset tidy >/dev/null
    build=build/tidy
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-style: no compile_commands.json in $build; configure it first (cmake --preset tidy)" >&2
    exit 2
fi

# The core (files directly in plant/, model/, window/, sound/, run/, bench/, and the pure libraries in
# run/checks/, run/faults/, run/signals/, run/plants/, run/lab/ with its MQTT client, grade/) and the port drivers (ppdev and raw I/O, Modbus, GPIO, the AVR board); only our
# own files.
mapfile -t files < <(git ls-files 'plant/*.cpp' 'model/*.cpp' 'window/*.cpp' 'sound/*.cpp' 'run/*.cpp' \
    'bench/*.cpp' 'grade/*.cpp' |
    grep -E '^(plant|model|window|sound|run|bench|grade)/[^/]+\.cpp$|^run/(checks|faults|signals|plants|lab)/|^plant/(drivers|modbus|gpio|avr)/|^grade/posix/')
echo "== static analysis (clang-tidy, ${#files[@]} files, compile commands of $build)"
# Any finding of the .clang-tidy checks fails the run. The compiler's own warnings are the build's business:
# -Wno-error keeps a -Werror build's flags from turning clang's reading of them (or of GCC-only options)
# into errors, and the "N warnings generated" counts are dropped.
set +e
printf '%s\n' "${files[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy --quiet -p "$build" --warnings-as-errors='*' \
        --extra-arg=-Wno-error --extra-arg=-Wno-unknown-warning-option 2>&1 |
    grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Use -system-headers'
status=${PIPESTATUS[1]}
set -e
[ "$status" -eq 0 ] || { echo "check-style: clang-tidy found something (above)" >&2; exit 1; }
echo "check-style: clean"
