#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test.
#   scripts/test.sh                 # build/ (RelWithDebInfo)
#   BUILD_DIR=build-asan CMAKE_ARGS="-DVISTRELLO_SANITIZE=ON" scripts/test.sh
#   CC=clang CXX=clang++ ...        # another compiler (for a new build folder)
#   CTEST_ARGS="..."                # more ctest options
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$build_dir"
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
