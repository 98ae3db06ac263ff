#!/usr/bin/env bash
# Installs the Debian packages that only the benchmarks compare against: evolution-data-server's
# vCard parser (EVCard, in libebook-contacts) and KDE Frameworks' KContacts. CI never needs them:
# bench/CMakeLists.txt builds those comparisons only when they are found. Idempotent: when
# everything is present it returns without touching apt.
set -euo pipefail

packages=(
  libebook-contacts1.2-dev
  libkf5contacts-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup_bench: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
