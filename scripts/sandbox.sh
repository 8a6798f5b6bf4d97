#!/usr/bin/env bash
# The console signed in to a server on this machine only (tests/sandbox/Sandbox.h): an SSH
# server in a network namespace holding the directory files (when run as root), a private
# MariaDB with the "dispatcher" schema and an archive, and the real FreeSWITCH that
# scripts/setup.sh installs, with test phones that answer, two conferences and the archive's
# recordings as files it plays; with --simulator (or without an installed FreeSWITCH) the
# Event Socket simulator with that directory and two conferences. Without the SSH server all
# of it is on 127.0.77.1 (or --address A). The console signs in by itself; its logs and
# configuration stay in sandbox-run/ (or --folder DIR). Everything stops when the console
# exits, or on Ctrl+C.
#   scripts/sandbox.sh [--address 127.0.77.1] [--folder DIR] [--simulator] [console options]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ83_BUILD_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TZ83-Dispatcher-943 tz83-sandbox
source scripts/require-display.sh
exec "$BUILD_DIR/tests/sandbox/tz83-sandbox" "$@"
