#!/usr/bin/env bash
# The main job: set up, build, and run the host program against the library.
# Usage: scripts/run.sh [log folder below the temporary folder]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j2 --target smoke
exec mono build/host/smoke.exe "$@"
