# The benchmarks' arithmetic, sourced by the scripts beside it.
#   median "T1 T2 ..."   the median of whitespace-separated numbers
#   m KEY                the median of the times recorded under KEY in the caller's times array
#   calc FORMAT EXPR     EXPR evaluated by awk, printed with FORMAT
#   time_run KEY COMMAND... runs COMMAND, its output into $work/out.txt, and adds its wall time
#                        to times[KEY]; a failure ends the benchmark through the caller's die
#                        (check's exit 1, some frames combed, is an answer, not a failure)
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m() { median "${times[$1]}"; }
calc() { awk "BEGIN { printf \"$1\", ($2) }"; }
time_run() {
    local key=$1 start status=0; shift
    start=$EPOCHREALTIME
    "$@" >"$work/out.txt" 2>&1 || status=$?
    times[$key]+=" $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')"
    if [ "$status" -ne 0 ] && ! { [[ " $* " == *" check "* ]] && [ "$status" -eq 1 ]; }; then
        tail -n 20 "$work/out.txt" >&2
        die "failed (exit $status): $*"
    fi
}
