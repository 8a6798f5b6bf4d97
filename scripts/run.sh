#!/usr/bin/env bash
# Sets up the machine if needed, builds the console and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target TZ83-Dispatcher-943
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
Cannot start the console: it is a desktop application and needs a graphical display,
but neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop session, or
under a virtual display: xvfb-run -a scripts/run.sh
MSG
  exit 1
fi
exec "$BUILD_DIR/app/TZ83-Dispatcher-943" "$@"
