#!/usr/bin/env bash
# The demo's --cpu and --os-release: an unknown module or release is refused with what is
# accepted; each module runs the hardware sections on itself.
set -uo pipefail
demo="$1"
out="$("$demo" --cpu pxa999 core 2>&1)"; rc=$?
[ $rc -eq 2 ] || { echo "unknown --cpu gave status $rc"; exit 1; }
grep -q "pxa270|pxa300|pxa310|pxa320|tegra2|tegra3" <<<"$out" || { echo "$out"; exit 1; }
out="$("$demo" --os-release seven storage 2>&1)"; rc=$?
[ $rc -eq 2 ] || { echo "bad --os-release gave status $rc: $out"; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
for cpu in pxa270:PXA270 pxa300:PXA300 pxa310:PXA310 pxa320:PXA320 tegra2:"Tegra 2" tegra3:"Tegra 3"; do
  name="${cpu%%:*}" label="${cpu#*:}"
  out="$("$demo" --cpu "$name" --out "$dir/$name" core clock pwm freq can 2>&1)"; rc=$?
  [ $rc -eq 0 ] || { echo "$out"; echo "--cpu $name: status $rc"; exit 1; }
  grep -q "^   $label (main ID" <<<"$out" || { echo "$out"; echo "--cpu $name: core not on $label"; exit 1; }
  grep -q "^   $label output 3:" <<<"$out" || { echo "$out"; echo "--cpu $name: pwm not on $label"; exit 1; }
  others="$(grep -E "^   (PXA2|PXA3|Tegra)[0-9 ]* (output|clock|\(main)" <<<"$out" | grep -v "^   $label ")"
  [ -z "$others" ] || { echo "$others"; echo "--cpu $name: ran on other modules too"; exit 1; }
  [ -f "$dir/$name/pwm-$name.vcd" ] || { echo "--cpu $name: no waveform file"; exit 1; }
done
out="$("$demo" --os-release 5 storage 2>&1)" || { echo "$out"; exit 1; }
grep -q "release 5:" <<<"$out" && ! grep -q "release 7:" <<<"$out" || { echo "$out"; exit 1; }
echo "--cpu and --os-release: refused when unknown, each module and release run alone"
