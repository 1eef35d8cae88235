#!/bin/sh
# Both engines side by side with the reference interpreter, in one run: bench.bin, near.bin and
# far.bin through cpu_bench with each engine, each run paired with a run of musashi-bench on the
# same file (A B A B ... on one processor, each run the median of 5), the median of the per-pair
# speed ratios to it; then the SuperBASIC loop (basic_loop.sh) with each engine, also scaled to
# a reference of 145 MIPS by the reference's speed on bench.bin in this run, and the boot to the
# prompt (boot.sh) with each engine.
#
#   bench/engines.sh [BUILD] [ROUNDS] [CPU]     e.g. bench/engines.sh build 9 3
#
# The reference's own figure for near.bin and far.bin is computed from its time, since its
# instruction count line always shows bench.bin's count. Without musashi-bench only zk's own
# figures are printed.
set -e
here=$(dirname "$0")
build=${1:-$here/../build}
rounds=${2:-9}
cpu=${3:-0}
shared=$here/../../shared
ref=$shared/anchors/musashi-bench
bench=$build/bench/cpu_bench
zk=$build/zk
[ -x "$bench" ] && [ -x "$zk" ] || { echo "usage: $0 [BUILD] [ROUNDS] [CPU] (no cpu_bench or zk in $build)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "instructions seconds" of one zk run with engine $2 on file $1.
zk_run() {
    taskset -c "$cpu" "$bench" "$1" --repeat 5 --engine "$2" |
        sed -n 's/^instructions=\([0-9]*\) d0=[^ ]* seconds=\([0-9.]*\) .*$/\1 \2/p'
}
# Seconds of one reference run on file $1.
ref_run() { taskset -c "$cpu" "$ref" "$1" 5 | sed -n 's/^.*seconds=\([0-9.]*\) .*$/\1/p'; }

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

bench_ref_mips=-
printf "%-9s %-10s %10s %10s %8s\n" file engine zk_mips ref_mips ratio
for name in bench near far; do
    file=$shared/bench/$name.bin
    for engine in interp translate; do
        : > "$tmp/pairs"
        i=0
        while [ "$i" -lt "$rounds" ]; do
            set -- $(zk_run "$file" "$engine")
            count=$1
            zs=$2
            if [ -x "$ref" ]; then rs=$(ref_run "$file"); else rs=0; fi
            echo "$count $zs $rs" >> "$tmp/pairs"
            i=$((i + 1))
        done
        zk_mips=$(awk '{print $1 / $2 / 1e6}' "$tmp/pairs" | median)
        if [ -x "$ref" ]; then
            ref_mips=$(awk '{print $1 / $3 / 1e6}' "$tmp/pairs" | median)
            ratio=$(awk '{print $3 / $2}' "$tmp/pairs" | median)
        else
            ref_mips=- ratio=-
        fi
        printf "%-9s %-10s %10.1f %10s %8s\n" "$name" "$engine" "$zk_mips" "$ref_mips" "$ratio"
        if [ "$name" = bench ] && [ "$engine" = interp ]; then bench_ref_mips=$ref_mips; fi
    done
done

# The SuperBASIC loop, through a wrapper that chooses the engine.
for engine in interp translate; do
    printf '#!/bin/sh\nexec taskset -c %s "%s" --engine %s "$@"\n' "$cpu" "$(realpath "$zk")" "$engine" > "$tmp/zk-$engine"
    chmod +x "$tmp/zk-$engine"
    "$here/basic_loop.sh" "$tmp/zk-$engine" "$shared/roms" | while read -r line; do
        if [ "$bench_ref_mips" != - ]; then
            scaled=$(echo "$line" | sed -n 's/.*iterations_per_second=\([0-9]*\).*/\1/p' |
                awk -v r="$bench_ref_mips" '{printf "%.0f", $1 * 145 / r}')
            echo "basic $engine $line scaled_to_145_mips=$scaled"
        else
            echo "basic $engine $line"
        fi
    done
done

"$here/boot.sh" "$zk" "$shared/roms" 5 "$cpu" | sed "s/^/boot /"
