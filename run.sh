#!/bin/sh
# Installs what is missing, builds zk and starts it. Arguments are passed to zk.
# The ROM images in ../shared/roms stand in for a ROM directory: without QL_ROM and without
# -o, the QDOS JS ROM from there is used; a ROM that -o or -e names by a bare name is taken
# from there when it is there (so ./run.sh -o minerva_rom boots Minerva).
set -e
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zk
roms=""
[ -d ../shared/roms ] && roms="$(cd ../shared/roms && pwd)"
chosen=""
count=$#
prev=""
for arg in "$@"; do
    if [ -n "$roms" ] && { [ "$prev" = "-o" ] || [ "$prev" = "-e" ]; }; then
        name="${arg%%,*}"
        case "$name" in
        */*) ;;
        *) [ -f "$roms/$name" ] && arg="$roms/$arg" ;;
        esac
    fi
    [ "$arg" = "-o" ] && chosen=yes
    set -- "$@" "$arg"
    prev="$arg"
done
shift "$count"
if [ -z "$QL_ROM" ] && [ -z "$chosen" ] && [ -f "$roms/js_rom" ]; then
    QL_ROM="$roms/js_rom"
    export QL_ROM
fi
exec ./build/zk "$@"
