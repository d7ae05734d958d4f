#!/usr/bin/env bash
# What one scan tick of a whole wired run costs, in instructions (valgrind's callgrind, which counts the
# same on a busy machine as on an idle one): a headless run on the virtual bench with the batch's checks,
# at full speed, for 10,000 and for 60,000 ticks; the difference over 50,000 is the cost of a tick with
# everything the program wires around it (feed, recorder, checks, fault layer, bench), without the
# start-up. Given a second program (another build, such as one of an earlier commit), prints both and
# the ratio.
#
#   benchmarks/tick_instructions.sh build/release/app/pasteurizer-sim [OTHER_PROGRAM]
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
checks="$source_dir/examples/checks/batch.toml"
unset DISPLAY WAYLAND_DISPLAY

# Instructions of a run of $2 ticks of program $1.
instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" --headless --no-sound --no-defaults \
        --port virtual --speed 1e6 --max-run "$2 ticks" --check "$checks" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Instructions per tick of program $1.
per_tick() {
    local short long
    short=$(instructions "$1" 10000)
    long=$(instructions "$1" 60000)
    echo $(((long - short) / 50000))
}

this=$(per_tick "$1")
echo "$1: $this instructions per tick"
if [ $# -ge 2 ]; then
    other=$(per_tick "$2")
    echo "$2: $other instructions per tick"
    awk -v a="$this" -v b="$other" 'BEGIN { printf "first / second: %.2fx\n", a / b }'
fi
