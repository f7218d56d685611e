#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
extra=()
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-asan
  extra=(-DQUORV_SANITIZE=ON -DQUORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fi

scripts/install-deps.sh
# ccache, when installed, keeps rebuilds short, also in a fresh clone (CI makes
# one for every run): paths are hashed relative to the clone's root.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Tests and benchmarks on, also in a build folder that scripts/demo.sh made without them.
cmake -S . -B "$build" -G Ninja -DQUORV_BUILD_TESTS=ON -DQUORV_BUILD_BENCH=ON "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
