#!/bin/sh
# Installs what is missing, builds zk and starts it. Arguments are passed to zk.
# Without QL_ROM set, the QDOS JS ROM from ../shared/roms is used when it is there.
set -e
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zk
if [ -z "$QL_ROM" ] && [ -f ../shared/roms/js_rom ]; then
    QL_ROM="$(cd ../shared/roms && pwd)/js_rom"
    export QL_ROM
fi
exec ./build/zk "$@"
