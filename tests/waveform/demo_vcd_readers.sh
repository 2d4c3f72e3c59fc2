#!/usr/bin/env bash
# Runs the demo's pwm section and opens each VCD file it writes with GTKWave's converter
# (vcd2fst, back with fst2vcd) and with libsigrok's VCD input (sigrok-cli, as PulseView reads
# it). A reader that complains, or fails, fails the test. Without the readers the test is
# skipped (apt-get install gtkwave sigrok-cli).
set -euo pipefail
demo="$1"
missing=()
for tool in vcd2fst fst2vcd sigrok-cli; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if ((${#missing[@]})); then
  echo "skipped: ${missing[*]} not installed (apt-get install gtkwave sigrok-cli)"
  exit 77
fi
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$demo" pwm --out "$dir/vcd" >"$dir/demo.out"
grep -q "waveform folder: $dir/vcd" "$dir/demo.out" || { cat "$dir/demo.out"; exit 1; }
shopt -s nullglob
files=("$dir"/vcd/*.vcd)
((${#files[@]} == 2)) || { echo "expected two VCD files, found ${#files[@]}"; exit 1; }
for f in "${files[@]}"; do
  vcd2fst "$f" "$dir/x.fst" >"$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
  if grep -Eiq "error|warning|unknown|malformed" "$dir/log"; then cat "$dir/log"; exit 1; fi
  fst2vcd "$dir/x.fst" >"$dir/back.vcd" 2>"$dir/log" || { cat "$dir/log"; exit 1; }
  for s in out0 out1 out2 out3; do
    grep -q "\$var wire 1 .* $s \$end" "$dir/back.vcd" || { echo "$f: $s lost by GTKWave"; exit 1; }
  done
  sigrok-cli -I vcd -i "$f" --show >"$dir/show" 2>"$dir/log" || { cat "$dir/log"; exit 1; }
  if [ -s "$dir/log" ]; then echo "sigrok-cli on $f:"; cat "$dir/log"; exit 1; fi
  grep -q "Channels: 4" "$dir/show" || { cat "$dir/show"; exit 1; }
  # The whole span was read: the demo holds its settings for 6 ms of module time (1 ns samples).
  samples="$(sed -n 's/^Logic sample count: //p' "$dir/show")"
  ((${samples:-0} >= 6000000)) || { echo "$f: sigrok-cli read only ${samples:-0} ns"; exit 1; }
  echo "$(basename "$f"): opened by vcd2fst/fst2vcd and sigrok-cli"
done
