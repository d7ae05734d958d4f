#!/usr/bin/env bash
# Builds pasteurizer-sim and runs every test: the ci build (the release build with every compiler warning
# an error), then the AddressSanitizer and UndefinedBehaviorSanitizer build, then the ThreadSanitizer build
# of the tests labelled "threads", then the Debian package. Each sanitizer build is made beside the tests
# before it, on the cores they leave idle.
# Installs what is missing first. Fails on any failed test and on any sanitizer report, also one from a process whose exit status
# a test does not look at.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh
# Run on its own, it keeps its own table; under .ci/run, it adds to that one.
own_table=
if [ -z "${PASTEURIZER_STAGES_OPEN:-}" ]; then
    export PASTEURIZER_STAGES_OPEN=1
    mkdir -p build && : >"$PASTEURIZER_STAGE_LOG"
    own_table=1
fi
trap 'stage_stop_beside; [ -z "$own_table" ] || stage_table' EXIT

scripts/install-deps.sh

# Each preset's tests leave a core idle much of the time (a real-time batch, a sound heard at twice real
# time, a browser waiting): the next preset is built beside them, in the idle scheduling class, so that
# it takes those cores only while no test wants them.
build_preset() {
    cmake --preset "$1" && cmake --build --preset "$1"
}
export -f build_preset
test_preset() {
    local preset=$1 reports="build/$1/sanitizer-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    # Each test's time stays in build/PRESET/test-times.xml (JUnit), for finding where a run's seconds went.
    stage "$preset tests" ctest --preset "$preset" --output-junit "$PWD/build/$preset/test-times.xml"
    if compgen -G "$reports/*" >/dev/null; then
        echo "Sanitizer reports:" >&2
        cat "$reports"/* >&2
        exit 1
    fi
}

stage "ci configure" cmake --preset ci
stage "ci build" cmake --build --preset ci
stage_beside "asan build" bash -c 'build_preset asan'
test_preset ci
stage_join "asan build"
stage_beside "tsan build" bash -c 'build_preset tsan'
test_preset asan
stage_join "tsan build"
test_preset tsan

# The Debian package end to end, packed from the ci build (built with the package's flags and prefix):
# checked by lintian, installed, used and removed. It needs root and a machine without the package;
# elsewhere it says why it skips (77).
status=0
stage package tests/packaging/package_test.sh build/ci || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    exit "$status"
fi
