#!/usr/bin/env bash
# Builds the project (installing what is missing first) and runs every test with ctest.
# With CI=true, or with --sanitize, the suite runs a second time under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"

sanitize=0
if [ "${CI:-}" = "true" ] || [ "${1:-}" = "--sanitize" ]; then sanitize=1; fi
jobs="$(nproc)"
# Tests boot modules of their own: a segment name from the environment would join them all.
unset KV_MODULE_SEGMENT

run_suite() {
  local build="$1"; shift
  cmake -S "$here" -B "$build" "$@"
  cmake --build "$build" -j"$jobs"
  (cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 300)
}

run_suite "${KV_BUILD_DIR:-$here/build}"
if [ "$sanitize" = 1 ]; then
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    run_suite "${KV_SAN_BUILD_DIR:-$here/build-sanitize}" -DKV_SANITIZE=ON
fi
