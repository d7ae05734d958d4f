#!/bin/sh
# The serial-line tests on a machine without /dev/pts (a container): socat cannot make a pseudo-terminal
# pair there. Every such test must fail with socat's reason, none may crash the test program.
# Usage: without_pts_test.sh TEST_PROGRAM. Needs a mount namespace of its own (root); skipped (77) without.
set -u
program=$1
filter='ModbusRtu.*:ModbusBatch.AnRtu*'

if ! unshare --mount true 2>/dev/null; then
    echo "skipped: no mount namespace of its own (needs root)"
    exit 77
fi
output=$(unshare --mount sh -c 'mount -t tmpfs none /dev/pts && exec "$0" --gtest_filter="$1"' \
    "$program" "$filter" 2>&1)
status=$?
printf '%s\n' "$output"

fail() {
    echo "FAILED: $1"
    exit 1
}
[ "$status" -eq 1 ] || fail "the tests ended with status $status, not 1 (failed tests); above 128 is a crash"
ran=$(printf '%s\n' "$output" | grep -c '^\[ RUN      \]')
failed=$(printf '%s\n' "$output" | grep -c '^\[  FAILED  \].*(')
[ "$ran" -gt 0 ] || fail "no test ran"
[ "$failed" -eq "$ran" ] || fail "$ran tests ran, $failed failed: each must fail without a line"
printf '%s\n' "$output" | grep -q 'socat made no pseudo-terminal pair (exit status 1): .*openpty' ||
    fail "the failures do not give socat's reason"
echo "PASSED: $ran tests failed with socat's reason"
