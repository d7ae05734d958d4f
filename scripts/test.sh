#!/usr/bin/env bash
# Builds pasteurizer-sim and runs every test: the ci build (the release build with every compiler warning
# an error), then the AddressSanitizer and UndefinedBehaviorSanitizer build, then the ThreadSanitizer build
# of the tests labelled "threads", then the Debian package.
# Installs what is missing first. Fails on any failed test and on any sanitizer report, also one from a process whose exit status
# a test does not look at.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in ci asan tsan; do
    echo "== $preset build"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    reports="build/$preset/sanitizer-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    echo "== $preset tests"
    ctest --preset "$preset"
    if compgen -G "$reports/*" >/dev/null; then
        echo "Sanitizer reports:" >&2
        cat "$reports"/* >&2
        exit 1
    fi
done

# The Debian package end to end: built, checked by lintian, installed, used and removed. It needs root
# and a machine without the package; elsewhere it says why it skips (77).
echo "== package"
status=0
tests/packaging/package_test.sh || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    exit "$status"
fi
