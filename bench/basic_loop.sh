#!/bin/sh
# SuperBASIC speed: FOR i=1 TO N: x=x+1 in script mode, in iterations per second of CPU time
# net of boot (the same run without the loop), the median of K runs, for each ROM given.
#
#   bench/basic_loop.sh ZK ROMDIR [N] [K]     e.g. bench/basic_loop.sh build/zk ../shared/roms
#
# CPU time (user + system) rather than elapsed time, so that a busy machine counts less.
set -e
zk=$1
roms=$2
n=${3:-600000}
k=${4:-3}
[ -x "$zk" ] && [ -d "$roms" ] || { echo "usage: $0 ZK ROMDIR [N] [K]" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# CPU seconds of one run of zk -p with the given input on ROM $1.
cpu_of() {
    printf "$2" | QL_ROM="$roms/$1" /usr/bin/time -f "%U %S" -o "$tmp/t" "$zk" -p > "$tmp/out" 2>&1 || true
    tail -1 "$tmp/t" | awk '{print $1 + $2}'
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for rom in js_rom minerva_rom; do
    [ -r "$roms/$rom" ] || continue
    boot=$(for i in $(seq "$k"); do cpu_of "$rom" 'Kill_KAVO 3\n'; done | median)
    loop=$(for i in $(seq "$k"); do cpu_of "$rom" "x=0\nFOR i=1 TO $n: x=x+1\nPRINT x\nKill_KAVO 3\n"; done | median)
    grep -q "^$n" "$tmp/out" || { echo "$rom: the loop did not print $n" >&2; exit 1; }
    echo "$rom boot_cpu=$boot loop_cpu=$loop iterations_per_second=$(awk -v n="$n" -v a="$loop" -v b="$boot" 'BEGIN {printf "%.0f", n / (a - b)}')"
done
