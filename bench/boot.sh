#!/bin/sh
# Boot to the prompt in script mode with each engine: CPU milliseconds (user + system) of one
# boot, translation included, for each ROM given; the median of ROUNDS rounds, each round a
# batch of 10 boots with one engine and then 10 with the other.
#
#   bench/boot.sh ZK ROMDIR [ROUNDS] [CPU]     e.g. bench/boot.sh build/zk ../shared/roms 5 3
set -e
zk=$1
roms=$2
rounds=${3:-5}
cpu=${4:-0}
[ -x "$zk" ] && [ -d "$roms" ] || { echo "usage: $0 ZK ROMDIR [ROUNDS] [CPU]" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'Kill_KAVO 3\n' > "$tmp/in"

# CPU milliseconds of one boot, from a batch of 10, with ROM $1 and engine $2.
batch() {
    QL_ROM="$roms/$1" /usr/bin/time -f "%U %S" -o "$tmp/t" sh -c '
        i=0
        while [ $i -lt 10 ]; do taskset -c "$1" "$2" --engine "$3" -p < "$4" > /dev/null 2>&1 || true; i=$((i + 1)); done
    ' sh "$cpu" "$zk" "$2" "$tmp/in"
    tail -1 "$tmp/t" | awk '{printf "%.2f\n", ($1 + $2) * 100}'
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for rom in js_rom minerva_rom; do
    [ -r "$roms/$rom" ] || continue
    : > "$tmp/interp"
    : > "$tmp/translate"
    i=0
    while [ "$i" -lt "$rounds" ]; do
        batch "$rom" interp >> "$tmp/interp"
        batch "$rom" translate >> "$tmp/translate"
        i=$((i + 1))
    done
    echo "$rom boot_ms interp=$(median < "$tmp/interp") translate=$(median < "$tmp/translate")"
done
