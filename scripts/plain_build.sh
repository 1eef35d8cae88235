# Sourced by the checks that read object files: `dir` is the build directory given as the
# first argument, or build-layers, configured and built here without link-time optimisation.
dir=${1:-build-layers}
if [ -z "$1" ]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O0 >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target zk cpu_vectors >/dev/null
fi
