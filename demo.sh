#!/usr/bin/env bash
# The main job: builds the project (installing what is missing first) and runs the demo program
# against the virtual module. Arguments go to the demo (try --list); --cpu NAME runs the
# hardware sections on one module (pxa270, pxa300, pxa310, pxa320, tegra2, tegra3) and
# --os-release N on one OS release.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
build="${KV_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target kalvero-demo >/dev/null
exec "$build/bin/kalvero-demo" "$@"
