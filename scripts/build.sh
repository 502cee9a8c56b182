#!/usr/bin/env bash
# Configures and builds one configuration: release (default), asan, tsan or
# fuzz. Warnings are errors in every configuration.
# Usage: scripts/build.sh [release|asan|tsan|fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."

config="${1:-release}"
jobs="$(nproc)"
target=()
case "$config" in
  release)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON ;;
  asan)
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVO_WERROR=ON \
      -DZARVO_SANITIZE=ON -DZARVO_BENCH=OFF ;;
  tsan)
    # Built with clang, so that its thread-safety analysis runs here too;
    # only the test program.
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZARVO_TSAN=ON -DZARVO_BENCH=OFF
    target=(--target zarvo_tests) ;;
  fuzz)
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_WERROR=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZARVO_FUZZ=ON -DZARVO_TESTS=OFF -DZARVO_BENCH=OFF ;;
  *)
    echo "unknown configuration: $config" >&2; exit 2 ;;
esac
cmake --build "build/$config" -j "$jobs" "${target[@]}"
