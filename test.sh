#!/usr/bin/env bash
# Builds the project (installing what is missing first) and runs every test with ctest.
#
#   ./test.sh             the x86 suite (build/); with CI=true, or with --sanitize, the suite runs
#                         a second time under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./test.sh --arm       the two ARM suites under qemu-arm: ARMv4T ARM code with soft float on
#                         the emulator's PXA270 (build-armel/), and ARMv7 Thumb-2 with hard float
#                         on its Cortex-A9 (build-armhf/)
#
# KV_BUILD_DIR, KV_SAN_BUILD_DIR, KV_ARMEL_BUILD_DIR, KV_ARMHF_BUILD_DIR choose the build folders,
# KV_JOBS the parallel jobs (default: the number of processors).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

arm=0
sanitize=0
for a in "$@"; do
  case "$a" in
    --arm) arm=1 ;;
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize | --arm]" >&2; exit 2 ;;
  esac
done
if [ "$arm" = 0 ] && [ "${CI:-}" = "true" ]; then sanitize=1; fi
jobs="${KV_JOBS:-$(nproc)}"
# Tests boot modules of their own: a segment name from the environment would join them all.
unset KV_MODULE_SEGMENT

# run_suite NAME BUILD-DIR [CMAKE-ARGS...]: configures, builds and runs ctest; says how long each
# took. A suite that fails does not stop the next one; the script fails at the end.
failed=()
run_suite() {
  local name="$1" build="$2"; shift 2
  local start=$SECONDS
  if ! cmake -S "$here" -B "$build" "$@" || ! cmake --build "$build" -j"$jobs"; then
    echo "test.sh: $name suite: the build failed"
    failed+=("$name")
    return 0
  fi
  local built=$SECONDS
  local result=passed
  (cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 300) || { result=failed; failed+=("$name"); }
  echo "test.sh: $name suite $result: build $((built - start)) s, tests $((SECONDS - built)) s"
}
finish() {
  if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: failed: ${failed[*]}"
    exit 1
  fi
  exit 0
}

if [ "$arm" = 1 ]; then
  "$here/scripts/install-deps.sh" --arm
  run_suite "ARMv4T soft-float (qemu-arm, PXA270)" "${KV_ARMEL_BUILD_DIR:-$here/build-armel}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/armel.cmake"
  run_suite "ARMv7 Thumb-2 (qemu-arm, Cortex-A9)" "${KV_ARMHF_BUILD_DIR:-$here/build-armhf}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/armhf.cmake"
  finish
fi

"$here/scripts/install-deps.sh"
run_suite "x86" "${KV_BUILD_DIR:-$here/build}"
if [ "$sanitize" = 1 ]; then
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    run_suite "x86 sanitizer" "${KV_SAN_BUILD_DIR:-$here/build-sanitize}" -DKV_SANITIZE=ON
fi
finish
