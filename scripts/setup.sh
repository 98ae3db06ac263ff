#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when everything
# is present it returns without touching apt.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format python3
  clang libclang-rt-14-dev
  libboost1.74-dev libboost-system1.74-dev libboost-date-time1.74-dev
  libboost-serialization1.74-dev
  libspdlog-dev libfmt-dev libjsoncpp-dev libtinyxml2-dev
  swig mono-mcs mono-runtime
  libgtest-dev libgmock-dev libbenchmark-dev
  libopenobex2-dev libbluetooth-dev
  libsystemd-dev dbus-daemon python3-dbus python3-gi
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
