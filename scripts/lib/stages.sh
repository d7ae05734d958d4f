# Times the stages of a build-and-test script. Sourced by .ci/run and scripts/test.sh.
#   stage NAME COMMAND...         runs COMMAND, prints "== NAME: N s" and appends the line to the stage log
#   stage_beside NAME COMMAND...  starts COMMAND beside the stages that follow, in the idle scheduling class
#                                 (it runs on a core only while no other process wants it, so the tests
#                                 beside it see the machine as they would alone); its output goes to
#                                 build/stage-NAME.log
#   stage_join NAME               waits for a stage started beside, in the normal scheduling class from
#                                 then on, prints its output and logs it: the whole of its time, marked
#                                 "beside", and the wait for it as a stage
#   stage_stop_beside             ends the stages started beside that were not joined (on an early exit)
#   stage_table                   prints every stage of the log with its share of the wall time
# The log is $PASTEURIZER_STAGE_LOG (build/stage-times.tsv by default); the outermost script empties it.

: "${PASTEURIZER_STAGE_LOG:=$PWD/build/stage-times.tsv}"
export PASTEURIZER_STAGE_LOG

declare -A stage_beside_pid=() stage_beside_start=()

stage_log() {
  mkdir -p "$(dirname "$PASTEURIZER_STAGE_LOG")"
  printf '%s\t%d\t%d\t%s\n' "$1" "$2" "$3" "${4:-}" >>"$PASTEURIZER_STAGE_LOG"
}

stage() {
  local name=$1
  shift
  local start=$SECONDS status=0
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  stage_log "$name" "$took" "$status"
  echo "== $name: ${took} s$([ "$status" -eq 0 ] || echo ", exit $status")"
  return "$status"
}

stage_output() {
  echo "build/stage-${1// /-}.log"
}

stage_beside() {
  local name=$1
  shift
  local output
  output=$(stage_output "$name")
  mkdir -p build
  echo "== $name: started beside what follows (its output: $output)"
  # A process group of its own (job control), so that stage_stop_beside ends the whole of it, compilers and
  # all. Not a session of its own: the kernel's autogroups would then give it a fair share of the
  # processor beside the tests, whatever its scheduling class.
  set -m
  chrt --idle 0 "$@" >"$output" 2>&1 &
  set +m
  stage_beside_pid[$name]=$!
  stage_beside_start[$name]=$SECONDS
}

# Moves the processes of a stage started beside to the normal scheduling class: it is waited for now, and
# must not share the idle cores with another stage still beside. Twice, for a child started meanwhile.
stage_hurry() {
  local pid
  for _ in 1 2; do
    for pid in $(pgrep -g "$1"); do
      chrt --other -p 0 "$pid" >/dev/null 2>&1 || true
    done
  done
}

stage_join() {
  local name=$1 start=$SECONDS status=0
  echo "== $name: waiting for it"
  stage_hurry "${stage_beside_pid[$name]}"
  wait "${stage_beside_pid[$name]}" || status=$?
  unset "stage_beside_pid[$name]"
  cat "$(stage_output "$name")"
  local waited=$((SECONDS - start)) took=$((SECONDS - stage_beside_start[$name]))
  stage_log "$name" "$took" "$status" beside
  stage_log "$name, waited for" "$waited" "$status"
  echo "== $name: ${took} s beside, ${waited} s waited for$([ "$status" -eq 0 ] || echo ", exit $status")"
  return "$status"
}

stage_stop_beside() {
  local pid
  for pid in "${stage_beside_pid[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
}

stage_table() {
  [ -f "$PASTEURIZER_STAGE_LOG" ] || return 0
  awk -F'\t' '
    { name[NR] = $1; took[NR] = $2; beside[NR] = $4 == "beside"; if (!beside[NR]) total += $2 }
    END {
      printf "== time by stage (a stage run beside others is not added to the total; its wait is)\n"
      for (i = 1; i <= NR; i++) {
        if (beside[i]) printf "  %-26s %6d s  beside\n", name[i], took[i]
        else printf "  %-26s %6d s  %5.1f %%\n", name[i], took[i], total ? 100 * took[i] / total : 0
      }
      printf "  %-26s %6d s\n", "total", total
    }' "$PASTEURIZER_STAGE_LOG"
}
