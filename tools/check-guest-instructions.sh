#!/usr/bin/env bash
# Checks that every instruction in the code of the given guest ELF files is one the translator
# supports. Usage: check-guest-instructions.sh <objdump> <list file> <elf>...
set -euo pipefail
objdump=$1; list=$2; shift 2
allowed=$(grep -v '^#' "$list" | tr -s ' \t' '\n\n' | grep -v '^$' | sort -u)
status=0
for elf in "$@"; do
  if [ ! -f "$elf" ]; then echo "missing guest ELF: $elf"; status=1; continue; fi
  # objdump lines of code: "  100008:\t3c080010 \tlui\tt0,0x10"
  bad=$("$objdump" -d -m mips:5900 --no-show-raw-insn "$elf" |
        awk -F'\t' '/^ *[0-9a-f]+:\t/ { m=$2; sub(/ .*/, "", m); if (m != "") print $1 "\t" m }' |
        awk -F'\t' 'NR==FNR { ok[$1]=1; next } !($2 in ok) { print }' <(printf '%s\n' "$allowed") - | head -20)
  if [ -n "$bad" ]; then
    echo "unsupported instructions in $elf:"
    printf '%s\n' "$bad"
    status=1
  fi
done
[ $status -eq 0 ] && echo "guest instruction check: $# file(s), all instructions supported"
exit $status
