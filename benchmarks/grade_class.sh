#!/usr/bin/env bash
# How long `pasteurizer-sim grade` takes over a class, and what grading adds to each run: prints the wall
# time of the whole class, the time per run (wall time x runs at once / runs), the time of the same run
# alone on the command line (the median of five) and where it goes (the program's start-up, the batch,
# the trace, the picture), the processor time of the whole class, and the machine's load.
#
#   benchmarks/grade_class.sh build/release/app/pasteurizer-sim [SUBMISSIONS] [JOBS] [FIRMWARE]
#
# Every submission is the correct batch controller (examples/controllers/batch.toml), graded by
# examples/checks/batch.toml, recorded and pictured as grade does; with FIRMWARE (a .hex file, such as
# the build's tests/app/firmware/batch.hex), every submission is that firmware as the Arduino IDE exports
# it (studentN.ino.standard.hex), run on the simulated board.
set -euo pipefail

program=$(realpath "$1")
count=${2:-300}
jobs=${3:-$(nproc)}
firmware=${4:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
checks="$source_dir/examples/checks/batch.toml"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

mkdir -p "$work/class"
if [[ -n $firmware ]]; then
  goal=60
  for ((n = 1; n <= count; n++)); do
    cp "$firmware" "$work/class/student$n.ino.standard.hex"
  done
  submissions=("$work/class"/*.hex)
  port="avr:$work/class/student1.ino.standard.hex"
else
  goal=20
  for ((n = 1; n <= count; n++)); do
    cp "$source_dir/examples/controllers/batch.toml" "$work/class/student$n.toml"
  done
  submissions=("$work/class"/*.toml)
  port="virtual:script:$work/class/student1.toml"
fi

now() { date +%s.%N; }

# The median of five of a command's wall time, seconds.
median_of_five() {
  local times=()
  for n in 1 2 3 4 5; do
    local start
    start=$(now)
    "$@" > /dev/null 2>&1 || true
    times+=("$(echo "$(now) - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

# One run alone, as grade starts it, and the same run with less: where a run's time goes.
run=("$program" --headless --no-defaults "--port=$port" --speed=max --until=batch "--check=$checks"
  "--report=$work/alone.xml")
median=$(median_of_five "${run[@]}" "--record=$work/alone.vcd" "--trend-picture=$work/alone.png")
start_up=$(median_of_five "$program" --version)
batch_only=$(median_of_five "${run[@]}")
with_trace=$(median_of_five "${run[@]}" "--record=$work/alone.vcd")

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(now)
status=0
# /usr/bin/time counts the processor time of the runs too: grade waits for each of them.
/usr/bin/time -o "$work/cpu" -f '%U %S' "$program" grade --check "$checks" --out "$work/out" --jobs "$jobs" \
  "${submissions[@]}" > /dev/null || status=$?
wall=$(echo "$(now) - $start" | bc -l)
cpu=$(awk 'END { print $1 + $2 }' "$work/cpu")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

passed=$(grep -c '^[^,]*,passed,' "$work/out/grades.csv" || true)
per_run=$(echo "$wall * $jobs / $count" | bc -l)
printf 'submissions            %d (%d passed, exit status %d), %d at once on %d processors\n' \
  "$count" "$passed" "$status" "$jobs" "$(nproc)"
printf 'wall time              %.2f s (goal: under %d s)\n' "$wall" "$goal"
printf 'per run                %.3f s of a runner (wall time x runs at once / runs)\n' "$per_run"
printf 'one run alone          %.3f s (median of 5: start-up, batch, report, trace, picture)\n' "$median"
printf '  of which start-up    %.3f s (--version)\n' "$start_up"
printf '  the batch, report    %.3f s (no trace, no picture)\n' "$batch_only"
printf '  the trace            %.3f s more\n' "$(echo "$with_trace - $batch_only" | bc -l)"
printf '  the picture          %.3f s more\n' "$(echo "$median - $with_trace" | bc -l)"
printf 'grading adds per run   %.3f s (per run - one run alone; ratio %.2f)\n' \
  "$(echo "$per_run - $median" | bc -l)" "$(echo "$per_run / $median" | bc -l)"
printf 'processor time         %.1f s in all, %.3f s per run (user + system, the runs included)\n' \
  "$cpu" "$(echo "$cpu / $count" | bc -l)"
printf 'report                 %d bytes of report.html\n' "$(stat -c %s "$work/out/report.html")"
printf 'load average           %s before, %s after (1, 5, 15 min)\n' "$load_before" "$load_after"
