#!/usr/bin/env bash
# Refreshes docs/main-window.png, the README's picture: the main window as the
# end-to-end run leaves it after its fifth step (three simulated devices
# commissioned, the light switched and dimmed). Runs steps 1 to 5 of that run
# under a virtual X server; with --copy it only copies the screenshot the last
# full test run left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAVRIX_TEST_BUILD_DIR:-build/test}
shot="$build/screenshots/app_e2e_05_controlled.png"
if [ "${1:-}" != "--copy" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIX_SANITIZE=ON -DTAVRIX_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" --target app_e2e_tests
  rm -f "$shot"
  xvfb-run -a -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb \
    "$build/tests/app_e2e/app_e2e_tests" --gtest_filter='InstallerWorkflow.step_01_*:InstallerWorkflow.step_02_*:InstallerWorkflow.step_03_*:InstallerWorkflow.step_04_*:InstallerWorkflow.step_05_*'
fi
if [ ! -f "$shot" ]; then
  echo "No $shot: step 5 of the end-to-end run did not pass." >&2
  exit 1
fi
mkdir -p docs
cp "$shot" docs/main-window.png
echo "docs/main-window.png refreshed from $shot"
