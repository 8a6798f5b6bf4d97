#!/usr/bin/env bash
# Sets up the machine if needed, builds the console and its tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ83_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
