#!/bin/sh
# Installs what is missing, builds zk twice (g++ release with warnings as errors; clang with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test in both builds; on x86-64
# the release build's tests run once with each engine.
set -e
cd "$(dirname "$0")"
./scripts/deps.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DZK_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ZK_TEST_ENGINE=interp ctest --output-on-failure -j"$jobs")
if [ "$(uname -m)" = x86_64 ]; then
    (cd build && ZK_TEST_ENGINE=translate ctest --output-on-failure -j"$jobs")
fi

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DZK_WERROR=ON -DZK_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
# The randomized test of damaged medium images runs for a minute here.
(cd build-sanitize && ZK_FUZZ_SECONDS=60 ctest --output-on-failure -j"$jobs")
