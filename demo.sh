#!/usr/bin/env bash
# The main job: builds the project (installing what is missing first) and runs the demo program
# against the virtual module. Arguments go to the demo (try --list); --cpu NAME runs the
# hardware sections on one module (pxa270, pxa300, pxa310, pxa320, tegra2, tegra3) and
# --os-release N on one OS release. --monitor runs the sections on a named module with
# kalvero-monitor beside it (port 8765, or KV_MONITOR_PORT) and keeps the last module up until
# Enter, or for --hold SECONDS.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
build="${KV_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" >/dev/null
monitor=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --monitor) monitor=1 ;;
    *) args+=("$1") ;;
  esac
  shift
done
if [ "$monitor" = 0 ]; then
  cmake --build "$build" -j"$(nproc)" --target kalvero-demo >/dev/null
  exec "$build/bin/kalvero-demo" "${args[@]}"
fi
cmake --build "$build" -j"$(nproc)" --target kalvero-demo kalvero-monitor >/dev/null
hold=(--hold 0)
for a in "${args[@]}"; do case "$a" in --hold|--hold=*) hold=() ;; esac; done
segment="kalvero-demo-$$"
"$build/bin/kalvero-monitor" --port "${KV_MONITOR_PORT:-8765}" "$segment" &
monitor_pid=$!
trap 'kill "$monitor_pid" 2>/dev/null; wait "$monitor_pid" 2>/dev/null || true' EXIT
sleep 0.5
if ! kill -0 "$monitor_pid" 2>/dev/null; then
  echo "demo: kalvero-monitor did not start (is port ${KV_MONITOR_PORT:-8765} taken? set KV_MONITOR_PORT)" >&2
  exit 1
fi
echo "demo: open http://127.0.0.1:${KV_MONITOR_PORT:-8765}/ to watch the module '$segment'"
KV_MODULE_SEGMENT="$segment" "$build/bin/kalvero-demo" "${hold[@]}" "${args[@]}"
