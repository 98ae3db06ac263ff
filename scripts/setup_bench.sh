#!/usr/bin/env bash
# Installs the Debian packages that only the benchmarks compare against: evolution-data-server's
# vCard parser (EVCard, in libebook-contacts) and KDE Frameworks' KContacts. CI never needs them:
# bench/CMakeLists.txt builds those comparisons only when they are found. Idempotent: when both
# are present it returns without touching apt.
set -euo pipefail

packages=(libebook-contacts1.2-dev libkf5contacts-dev)

installed=$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null |
            grep -c -x "install ok installed" || true)
if [ "$installed" -eq "${#packages[@]}" ]; then
  exit 0
fi

echo "setup_bench: installing ${packages[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${packages[@]}"
