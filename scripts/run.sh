#!/usr/bin/env bash
# Sets up the machine if needed, builds the console and starts it, signed in to the local
# sandbox (a server on this machine, see scripts/sandbox.sh: the real FreeSWITCH when one is
# installed, else or with --simulator the Event Socket simulator).
#   scripts/run.sh [--address 127.0.77.1] [--folder DIR] [--simulator] [console options]   the sandbox
#   scripts/run.sh --own-server [console options]    the console alone: sign in to your server
set -euo pipefail
cd "$(dirname "$0")/.."
# Said before anything is installed or built: without a display it would all be for nothing.
source scripts/require-display.sh
if [ "${1:-}" != "--own-server" ]; then
  exec bash scripts/sandbox.sh "$@"
fi
shift
bash scripts/setup.sh build
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TZ83-Dispatcher-943
exec "$BUILD_DIR/app/wiring/TZ83-Dispatcher-943" "$@"
