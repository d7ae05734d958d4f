# What the tests of the program on a real X server share (source it; run the test under
# tests/support/with_xvfb.sh): the X11 platform, what its libraries do that the sanitizers would
# report, a failure that shows the program's standard error, and a poll instead of a sleep.
# The sourcing script sets `work` (a temporary folder the program's output goes to) first.

export QT_QPA_PLATFORM=xcb
# Under AddressSanitizer: libxkbcommon-x11 hands strndup a counted string without a terminating NUL,
# which the strict string checks report although the copy stays within the buffer.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
# The program ends normally on a TERM; the leak check then only notes the suppressed D-Bus allocations
# of the X11 platform, which is no finding.
export LSAN_OPTIONS="${LSAN_OPTIONS:-}:print_suppressions=0"

# fail WORDS...: says what failed, shows the program's standard error, ends the test.
fail() {
    echo "FAIL: $*" >&2
    cat "$work/err" >&2
    exit 1
}

# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds (0) or the time is up (1).
poll() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.1
    done
}
