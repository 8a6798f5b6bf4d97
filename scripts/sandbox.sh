#!/usr/bin/env bash
# The console signed in to a simulated server on this machine only: a private MariaDB with
# the "dispatcher" schema and a few archive rows, and the Event Socket simulator with a
# small directory (groups, a dozen users, some registered) and two conferences, all on
# 127.0.77.1 (or --address A); the console signs in to them by itself. Everything stops
# when the console exits, or on Ctrl+C.
#   scripts/sandbox.sh [--address 127.0.77.1] [console options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ83_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TZ83-Dispatcher-943 tz83-sandbox
source scripts/require-display.sh
exec "$BUILD_DIR/tests/sandbox/tz83-sandbox" "$@"
