#!/usr/bin/env bash
# Checks that docs/configuration.md lists every environment variable the program reads.
#
# Usage: check-config-doc.sh [--root DIR] [--doc FILE]
#
# The rule: every C or C++ string literal that begins with GVR_ or GVRGS_ and a name, in the
# program's sources, is a variable the program reads (getenv and its wrappers all take the name
# as such a literal). The program's sources are the .c, .cpp and .h files of every top-level
# folder of the repository except tests/, bench/ (their variables are listed apart in the
# document and not checked), guest/ (the guest programs read no host environment), scripts/,
# docs/ and the build folders. A name counts as listed when the document has it in backticks.
# Each unlisted name is printed with the files that read it, and the check then fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
doc=
while [ $# -gt 0 ]; do
  case $1 in
    --root) root=$2; shift 2 ;;
    --doc) doc=$2; shift 2 ;;
    *) echo "usage: $0 [--root DIR] [--doc FILE]" >&2; exit 2 ;;
  esac
done
[ -n "$doc" ] || doc=$root/docs/configuration.md
if [ ! -f "$doc" ]; then
  echo "check-config-doc: $doc does not exist" >&2
  exit 1
fi

folders=()
for dir in "$root"/*/; do
  name=$(basename "$dir")
  case $name in
    tests|bench|guest|scripts|docs|build|build-*) continue ;;
  esac
  folders+=("$dir")
done
if [ ${#folders[@]} -eq 0 ]; then
  echo "check-config-doc: no source folders under $root" >&2
  exit 1
fi

read_names=$(grep -rhoE --include=*.c --include=*.cpp --include=*.h '"(GVR|GVRGS)_[A-Za-z0-9_]+' \
  "${folders[@]}" | tr -d '"' | sort -u || true)
listed=$(grep -oE '`(GVR|GVRGS)_[A-Za-z0-9_]+' "$doc" | tr -d '`' | sort -u || true)

missing=0
for name in $read_names; do
  if ! grep -qxF "$name" <<<"$listed"; then
    files=$(grep -rlE --include=*.c --include=*.cpp --include=*.h "\"$name\"" "${folders[@]}" |
      sed "s|^$root/||" | tr '\n' ' ')
    echo "check-config-doc: $name is read by the program (${files% }) but $doc does not list it" >&2
    missing=$((missing + 1))
  fi
done
count=$(wc -w <<<"$read_names")
if [ "$missing" -gt 0 ]; then
  echo "check-config-doc: $missing of $count variables read by the program are not listed" >&2
  exit 1
fi
echo "check-config-doc: all $count variables read by the program are listed in $doc"
