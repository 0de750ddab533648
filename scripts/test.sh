#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test but the benchmarks.
# Usage: scripts/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
shift || true

echo "== stage: setup"
bash "$root/scripts/setup.sh"
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# The test binaries share a precompiled header; ccache caches their compiles only with these.
export CCACHE_SLOPPINESS=pch_defines,time_macros
echo "== stage: build"
# The benchmarks are not run here, so they are not built (configure with -DTARNWICK_BENCHMARKS=ON).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BENCHMARKS=OFF "$@"
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
echo "== stage: tests"
ctest --output-on-failure --parallel "$(nproc)" --label-exclude perf
