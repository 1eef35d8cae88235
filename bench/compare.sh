#!/bin/sh
# Two builds of cpu_bench side by side: runs them in turn (A B A B ...) on one processor, each
# run the median of 5, and prints each one's median MIPS with its range and the median of the
# per-pair ratios A/B. Pairing keeps the ratio meaningful on a machine whose speed drifts while
# it runs; a single figure from a shared machine is not.
#
#   bench/compare.sh A B [ROUNDS] [CPU] [FILE] [--nested]
#   e.g. bench/compare.sh build/bench/cpu_bench /tmp/old/cpu_bench 15 3
#
# Both builds must agree on the instruction count and the checksum, or it stops.
set -e
a=$1
b=$2
rounds=${3:-15}
cpu=${4:-0}
file=${5:-$(dirname "$0")/../../shared/bench/bench.bin}
extra=$6
[ -x "$a" ] && [ -x "$b" ] && [ -r "$file" ] || {
    echo "usage: $0 A B [ROUNDS] [CPU] [FILE] [--nested]" >&2
    exit 2
}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

# "instructions d0 mips" of one run.
one() {
    # shellcheck disable=SC2086
    taskset -c "$cpu" "$1" "$file" --repeat 5 $extra |
        sed -n 's/^instructions=\([0-9]*\) d0=\([^ ]*\) .*mips=\([0-9.]*\)$/\1 \2 \3/p'
}

i=0
while [ "$i" -lt "$rounds" ]; do
    echo "$(one "$a") $(one "$b")" >> "$tmp"
    i=$((i + 1))
done

awk -v a="$a" -v b="$b" '
function median(v, n,   i, j, t) {
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
NF != 6 || $1 != $4 || $2 != $5 { print "the two builds disagree (or one failed): " $0 > "/dev/stderr"; bad = 1; exit 1 }
{ ++n; ma[n] = $3; mb[n] = $6; r[n] = $3 / $6
  if (n == 1 || $3 < loa) loa = $3; if ($3 > hia) hia = $3
  if (n == 1 || $6 < lob) lob = $6; if ($6 > hib) hib = $6
  count = $1; sum = $2 }
END {
    if (bad || n == 0) exit 1
    printf "instructions=%s d0=%s, %d pairs\n", count, sum, n
    printf "A %s: median %.1f MIPS (%.1f-%.1f)\n", a, median(ma, n), loa, hia
    printf "B %s: median %.1f MIPS (%.1f-%.1f)\n", b, median(mb, n), lob, hib
    printf "A/B: median of the pairs %.3f\n", median(r, n)
}' "$tmp"
