#!/usr/bin/env bash
# Builds pasteurizer-sim and runs every test: the ci build (the release build with every compiler warning
# an error), then the AddressSanitizer and UndefinedBehaviorSanitizer build, then the ThreadSanitizer build
# of the tests labelled "threads", then the Debian package.
# Installs what is missing first. Fails on any failed test and on any sanitizer report, also one from a process whose exit status
# a test does not look at.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh
# Run on its own, it keeps its own table; under .ci/run, it adds to that one.
if [ -z "${PASTEURIZER_STAGES_OPEN:-}" ]; then
    export PASTEURIZER_STAGES_OPEN=1
    mkdir -p build && : >"$PASTEURIZER_STAGE_LOG"
    trap stage_table EXIT
fi

scripts/install-deps.sh

for preset in ci asan tsan; do
    stage "$preset configure" cmake --preset "$preset"
    stage "$preset build" cmake --build --preset "$preset"
    reports="build/$preset/sanitizer-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    # Each test's time stays in build/PRESET/test-times.xml (JUnit), for finding where a run's seconds went.
    stage "$preset tests" ctest --preset "$preset" --output-junit "$PWD/build/$preset/test-times.xml"
    if compgen -G "$reports/*" >/dev/null; then
        echo "Sanitizer reports:" >&2
        cat "$reports"/* >&2
        exit 1
    fi
done

# The Debian package end to end, packed from the ci build (built with the package's flags and prefix):
# checked by lintian, installed, used and removed. It needs root and a machine without the package;
# elsewhere it says why it skips (77).
status=0
stage package tests/packaging/package_test.sh build/ci || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    exit "$status"
fi
