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
status=0
"$build/src/tavrix" "$@" || status=$?
# 3: the window could not come up; the program printed Qt's reason above.
if [ "$status" -eq 3 ]; then
  cat >&2 <<EOF
What to do: "could not connect to display" means no display could be reached: run it from a
desktop session (DISPLAY or WAYLAND_DISPLAY set), or without one as: xvfb-run -a $0
A platform plugin that could not be found or loaded means its libraries are missing: run
scripts/deps.sh again. The whole log is in $build/src/tavrix.log.
EOF
fi
exit "$status"

