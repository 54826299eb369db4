#!/usr/bin/env bash
# Checks that every instruction in the code of the given guest ELF files is one the translator
# supports, in the console's encoding. Usage: check-guest-instructions.sh <objdump> <list file> <elf>...
# SQRT.S reads its operand from ft on the console; binutils encodes `sqrt.s fd, fs` with the
# operand in fs, so a SQRT.S word with a non-zero fs field is refused, and the console's form
# (fs zero, which objdump shows as "c1") is accepted. RSQRT.S uses all three fields.
set -euo pipefail
objdump=$1; list=$2; shift 2
allowed=$(grep -v '^#' "$list" | tr -s ' \t' '\n\n' | grep -v '^$' | sort -u)
status=0
for elf in "$@"; do
  if [ ! -f "$elf" ]; then echo "missing guest ELF: $elf"; status=1; continue; fi
  # objdump lines of code: "  100008:\t3c080010 \tlui\tt0,0x10"
  bad=$("$objdump" -d -m mips:5900 "$elf" |
        awk -F'\t' '
          function hexval(s,   i, c, v) {
            v = 0
            for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
            return v
          }
          /^ *[0-9a-f]+:\t/ {
            m = $3; sub(/ .*/, "", m); if (m == "") next
            h = $2; gsub(/ /, "", h); w = hexval(h); fs = int(w / 2048) % 32
            # COP1, fmt S, funct 4: SQRT.S.
            issqrt = int(w / 67108864) == 17 && int(w / 2097152) % 32 == 16 && w % 64 == 4
            if (issqrt && fs != 0) { print $1 "\tsqrt.s with its operand in fs (not the console encoding)"; next }
            if (issqrt && m == "c1") m = "sqrt.s"
            print $1 "\t" m
          }' |
        awk -F'\t' 'NR==FNR { ok[$1]=1; next } !($2 in ok) { print }' <(printf '%s\n' "$allowed") - | head -20)
  if [ -n "$bad" ]; then
    echo "unsupported instructions in $elf:"
    printf '%s\n' "$bad"
    status=1
  fi
done
[ $status -eq 0 ] && echo "guest instruction check: $# file(s), all instructions supported"
exit $status
