#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, only those that are missing.
# Under CI=true it also brings every one of them up to the archive's current
# version, so that CI builds against what a freshly installed machine gets.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libsqlite3-dev
          picojson-dev libssl-dev libzip-dev libgtest-dev libgmock-dev libbenchmark-dev
          xvfb xauth qt6-svg-dev fonts-liberation clang libclang-rt-14-dev dbus)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
apt_get() { "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }

if [ "${CI:-}" = true ]; then
  echo "Installing or upgrading: ${packages[*]}"
  apt_get update -q
  apt_get install -y -q "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get update -q
  apt_get install -y -q "${missing[@]}"
fi
