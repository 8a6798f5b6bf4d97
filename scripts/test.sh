#!/usr/bin/env bash
# Sets up the machine if needed, builds the console and its tests, runs every test, then
# runs the tests marked SANITIZE again in an AddressSanitizer build. With TZ83_TSAN=1 it also
# runs the threaded tests marked TSAN in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
status=0
# Every source file in the project's one format (scripts/check-format.sh --fix applies it).
bash scripts/check-format.sh || status=$?
BUILD_DIR=${BUILD_DIR:-build}
# ccache makes a rebuild in a fresh clone quick; paths are hashed relative to the checkout.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ83_BUILD_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?

# The tests marked SANITIZE once more, built with AddressSanitizer in a tree of their own.
SANITIZE_DIR=${SANITIZE_DIR:-$BUILD_DIR-asan}
cmake -S . -B "$SANITIZE_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ83_BUILD_TESTS=ON \
  -DTZ83_SANITIZE=address "${launcher[@]}" >/dev/null
cmake --build "$SANITIZE_DIR" -j"$(nproc)" --target tz83_sanitized_tests
(cd "$SANITIZE_DIR" && ctest --output-on-failure -j"$(nproc)" -L sanitize) || status=$?

# The threaded tests (SSH, database, SIP agent, logger, Event Socket) and the deliberate races of
# tests/tsan with ThreadSanitizer, on request: its build of its own takes longer than the rest of
# this command even with a warm compiler cache (README).
if [ "${TZ83_TSAN:-0}" = 1 ]; then
  TSAN_DIR=${TSAN_DIR:-$BUILD_DIR-tsan}
  bash scripts/setup.sh tsan
  cmake -S . -B "$TSAN_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTZ83_BUILD_TESTS=ON \
    -DTZ83_SANITIZE=thread "${launcher[@]}" >/dev/null
  cmake --build "$TSAN_DIR" -j"$(nproc)" --target tz83_tsan_tests
  (cd "$TSAN_DIR" && ctest --output-on-failure -j"$(nproc)" -L tsan) || status=$?
fi
exit $status
