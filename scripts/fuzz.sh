#!/usr/bin/env bash
# Runs every libFuzzer harness of the tree (targets fuzz_<name>, seed corpora in
# tests/fuzz/<area>/corpus/<name>/) for SECONDS each, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and prints the executions and the findings of each.
#
#   scripts/fuzz.sh SECONDS [NAME...]     (default: every harness)
#
# The harnesses build with Debian's clang for i386 in build-fuzz/ (KV_FUZZ_BUILD_DIR); the
# fuzzer's i386 runtime comes with libclang-rt-14-dev. New inputs go to a work folder in the
# build, never into the tree's seed corpora; a crashing input is kept there and named on the line.
# KV_FUZZ_JOBS harnesses (default 4) run at the same time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:?usage: scripts/fuzz.sh SECONDS [NAME...]}"
shift
build="${KV_FUZZ_BUILD_DIR:-$here/build-fuzz}"
jobs="${KV_FUZZ_JOBS:-4}"

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (apt-get install clang)" >&2; exit 1; }
runtime="$(clang++ -m32 -print-file-name=libclang_rt.fuzzer-i386.a)"
[ -f "$runtime" ] || { echo "fuzz.sh: the i386 fuzzer runtime is missing (apt-get install libclang-rt-14-dev)" >&2; exit 1; }

mkdir -p "$build"
# The project's i386 toolchain with clang in place of gcc.
sed -e 's/^set(CMAKE_C_COMPILER gcc)/set(CMAKE_C_COMPILER clang)/' \
    -e 's/^set(CMAKE_CXX_COMPILER g++)/set(CMAKE_CXX_COMPILER clang++)/' \
    "$here/cmake/i386.cmake" > "$build/i386-clang.cmake"
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$build/i386-clang.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo > "$build/configure.log" 2>&1 ||
  { tail -20 "$build/configure.log"; exit 1; }

if [ "$#" -gt 0 ]; then
  targets=("${@/#/fuzz_}")
else
  mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p' |
                         grep -v '_replay$' | sort)
fi
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz.sh: no harnesses found" >&2; exit 1; }
cmake --build "$build" -j"$jobs" --target "${targets[@]}" > "$build/build.log" 2>&1 ||
  { tail -30 "$build/build.log"; exit 1; }

# One harness: its seeds copied into a work folder, the fuzzer run there for the time given.
run_one() {
  local t="$1" name="${1#fuzz_}" seeds work
  seeds="$(ls -d "$here"/tests/fuzz/*/corpus/"$name" 2>/dev/null | head -1)"
  work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$work/findings"
  if [ -n "$seeds" ]; then cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true; fi
  set +e
  (cd "$work" && ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" \
     UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
     "$build/bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$work/findings/" corpus > "$work/fuzz.log" 2>&1)
  echo $? > "$work/status"
  set -e
}

# Harnesses run side by side, KV_FUZZ_JOBS at a time.
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
printf '%-24s %14s %10s  %s\n' harness executions exec/s findings
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  work="$build/fuzz-work/$name"
  log="$work/fuzz.log"
  rc="$(cat "$work/status")"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  found="$(ls "$work/findings" | wc -l)"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    printf '%-24s %14s %10s  %s (see %s)\n' "$name" "${runs:-?}" "${rate:-?}" "$found finding(s)" "$log"
  else
    printf '%-24s %14s %10s  %s\n' "$name" "${runs:-?}" "${rate:-?}" none
  fi
done
exit "$status"
