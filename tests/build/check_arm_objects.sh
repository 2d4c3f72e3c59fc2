#!/usr/bin/env bash
# Checks the ARM builds' libraries and objects with the ARM binutils.
#
#   check_arm_objects.sh OBJDUMP READELF MODE --group ISA LIBRARY OBJECT... [--group ...]
#
# MODE armv4t: no instruction beyond ARMv4T (blx, clz, ldrd/strd, pld, the v5 DSP multiplies and
#   saturating arithmetic, or anything of ARMv6 and later) in the libraries, the libgcc helpers
#   linked into them included; the objects are built for ARMv4T.
# MODE soft-float: no VFP or NEON instruction in the libraries and no floating-point unit or
#   hard-float calling convention in their attributes.
# MODE armv7: each library's functions and objects are the instruction set of its group (ARM or
#   THUMB, Thumb-2), built for ARMv7 with arguments in VFP registers.
set -uo pipefail
objdump="$1" readelf="$2" mode="$3"
shift 3

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The instructions of a file as "function<TAB>mnemonic" lines.
instructions() {
  "$objdump" -d --no-show-raw-insn "$1" | awk -F'\t' '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
    /^ +[0-9a-f]+:\t/ { split($2, m, " "); if (m[1] != "" && m[1] !~ /^\./) print fn "\t" m[1] }'
}

# Mnemonics (with any condition or width suffix) that ARMv4T lacks.
not_v4t='^(blx|clz|ldrd|strd|pld|pldw|pli|bkpt|smul[bt][bt]|smulw[bt]|smla[bt][bt]|smlaw[bt]|smlal[bt][bt]|qadd|qsub|qdadd|qdsub|mcrr|mrrc|ldc2|stc2|mcr2|mrc2|cdp2|ldrex|strex|clrex|dmb|dsb|isb|movw|movt|rev|rev16|revsh|rbit|[su]xt[abh]|[su]xta[bh]|[su]bfx|bfi|bfc|mls|[su]div|cbn?z|it[te]*|sev|wfe|wfi|yield)([a-z]{2})?(\.[nw])?$'
# VFP and NEON mnemonics: UAL names start with v; pre-UAL VFP names as objdump prints them.
vfp='^(v[a-z0-9.]+|f(ld|st)m[a-z]*|f(ld|st)[sd]|fmrx|fmxr|fmstat|fmrs|fmsr|fmdrr|fmrrd|fcpy[sd]|f(add|sub|mul|div|neg|abs|sqrt|cmp|cmpe)[sd][a-z]*)$'

check_library() {
  local isa="$1" lib="$2"
  local list
  list=$(instructions "$lib")
  if [ -z "$list" ]; then
    fail "$lib: objdump found no code"
    return
  fi
  case "$mode" in
    armv4t)
      local bad
      bad=$(printf '%s\n' "$list" | awk -F'\t' -v re="$not_v4t" '$2 ~ re' | sort | uniq -c)
      [ -z "$bad" ] || fail "$lib: instructions beyond ARMv4T (count, function, instruction):"$'\n'"$bad"
      ;;
    soft-float)
      local bad
      bad=$(printf '%s\n' "$list" | awk -F'\t' -v re="$vfp" '$2 ~ re' | sort | uniq -c)
      [ -z "$bad" ] || fail "$lib: floating-point unit instructions (count, function, instruction):"$'\n'"$bad"
      local attrs
      attrs=$("$readelf" -A "$lib" | grep -E 'Tag_(FP_arch|Advanced_SIMD_arch|ABI_VFP_args|ABI_HardFP_use|MPextension_use)')
      [ -z "$attrs" ] || fail "$lib: floating-point unit attributes: $attrs"
      ;;
    armv7)
      local attrs
      attrs=$("$readelf" -A "$lib")
      grep -q 'Tag_CPU_arch: v7$' <<<"$attrs" || fail "$lib: not ARMv7 code: $(grep Tag_CPU_arch: <<<"$attrs")"
      grep -q 'Tag_THUMB_ISA_use: Thumb-2' <<<"$attrs" || fail "$lib: no Thumb-2 in its attributes"
      # The library's exported functions: odd addresses are Thumb code, even ones ARM code.
      local wrong
      wrong=$("$readelf" --dyn-syms -W "$lib" |
              awk -v isa="$isa" '$4 == "FUNC" && $7 != "UND" {
                 odd = (index("13579bdf", substr($2, length($2), 1)) > 0)
                 if ((isa == "THUMB") != odd) print "  " $8 }')
      local exported
      exported=$("$readelf" --dyn-syms -W "$lib" | awk '$4 == "FUNC" && $7 != "UND"' | wc -l)
      [ "$exported" -gt 0 ] || fail "$lib: no exported function to check"
      [ -z "$wrong" ] || fail "$lib: exported functions that are not $isa code:"$'\n'"$wrong"
      ;;
  esac
}

check_object() {
  local isa="$1" obj="$2"
  local attrs
  attrs=$("$readelf" -A "$obj")
  case "$mode" in
    armv4t)
      grep -q 'Tag_CPU_arch: v4T$' <<<"$attrs" || fail "$obj: not built for ARMv4T: $(grep Tag_CPU_arch: <<<"$attrs")"
      grep -q 'Tag_ARM_ISA_use: Yes' <<<"$attrs" || fail "$obj: no ARM code"
      ;;
    soft-float)
      local fp
      fp=$(grep -E 'Tag_(FP_arch|Advanced_SIMD_arch|ABI_VFP_args|ABI_HardFP_use)' <<<"$attrs")
      [ -z "$fp" ] || fail "$obj: floating-point unit attributes: $fp"
      ;;
    armv7)
      grep -q 'Tag_CPU_arch: v7$' <<<"$attrs" || fail "$obj: not built for ARMv7: $(grep Tag_CPU_arch: <<<"$attrs")"
      grep -q 'Tag_THUMB_ISA_use: Thumb-2' <<<"$attrs" || fail "$obj: not built for Thumb-2 interworking"
      grep -q 'Tag_ABI_VFP_args: VFP registers' <<<"$attrs" || fail "$obj: arguments not in VFP registers"
      # Each function's first instruction: Thumb functions have odd symbol values.
      local wrong
      wrong=$("$readelf" -s -W "$obj" |
              awk -v isa="$isa" '$4 == "FUNC" && $7 != "UND" {
                 odd = (index("13579bdf", substr($2, length($2), 1)) > 0)
                 if ((isa == "THUMB") != odd) print "  " $8 }')
      [ -z "$wrong" ] || fail "$obj: functions that are not $isa code:"$'\n'"$wrong"
      ;;
  esac
}

libraries=0
objects=0
while [ $# -gt 0 ]; do
  [ "$1" = "--group" ] || { echo "expected --group, got $1"; exit 2; }
  isa="$2" lib="$3"
  shift 3
  check_library "$isa" "$lib"
  libraries=$((libraries + 1))
  while [ $# -gt 0 ] && [ "$1" != "--group" ]; do
    check_object "$isa" "$1"
    objects=$((objects + 1))
    shift
  done
done

echo "$mode: checked $libraries libraries and $objects objects, $failures failures"
[ "$libraries" -gt 0 ] && [ "$objects" -gt 0 ] && [ "$failures" = 0 ]
