#!/usr/bin/env bash
# Installs the missing Debian packages, builds the application and starts it.
# Arguments go to the application as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TAVRIX_APP_BUILD_DIR:-build/app}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIX_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavrix tavrix-simdongle
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: run it from a desktop session, or without one as: xvfb-run -a $0" >&2
  exit 1
fi
exec "$build/src/tavrix" "$@"
