# Times the stages of a build-and-test script. Sourced by .ci/run and scripts/test.sh.
#   stage NAME COMMAND...   runs COMMAND, prints "== NAME: N s" and appends the line to the stage log
#   stage_table             prints every stage of the log with its share of the total
# The log is $PASTEURIZER_STAGE_LOG (build/stage-times.tsv by default); the outermost script empties it.

: "${PASTEURIZER_STAGE_LOG:=$PWD/build/stage-times.tsv}"
export PASTEURIZER_STAGE_LOG

stage() {
  local name=$1
  shift
  local start=$SECONDS status=0
  echo "== $name"
  "$@" || status=$?
  local took=$((SECONDS - start))
  mkdir -p "$(dirname "$PASTEURIZER_STAGE_LOG")"
  printf '%s\t%d\t%d\n' "$name" "$took" "$status" >>"$PASTEURIZER_STAGE_LOG"
  echo "== $name: ${took} s$([ "$status" -eq 0 ] || echo ", exit $status")"
  return "$status"
}

stage_table() {
  [ -f "$PASTEURIZER_STAGE_LOG" ] || return 0
  awk -F'\t' '
    { name[NR] = $1; took[NR] = $2; total += $2 }
    END {
      printf "== time by stage\n"
      for (i = 1; i <= NR; i++) printf "  %-22s %6d s  %5.1f %%\n", name[i], took[i], total ? 100 * took[i] / total : 0
      printf "  %-22s %6d s\n", "total", total
    }' "$PASTEURIZER_STAGE_LOG"
}
