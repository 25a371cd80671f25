# The benchmarks' arithmetic, sourced by the scripts beside it.
#   median "T1 T2 ..."   the median of whitespace-separated numbers
#   m KEY                the median of the times recorded under KEY in the caller's times array
#   calc FORMAT EXPR     EXPR evaluated by awk, printed with FORMAT
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m() { median "${times[$1]}"; }
calc() { awk "BEGIN { printf \"$1\", ($2) }"; }
