#!/usr/bin/env bash
# Checks docs/configuration.md against the environment variables the repository reads, both
# ways: every variable read is listed, and every variable listed is read.
#
# Usage: check-config-doc.sh [--root DIR] [--doc FILE]
#
# Read, anywhere under the root but for docs/, the build folders and this check's own test tree
# (tests/config_doc):
# - in .c, .cpp and .h files, the string literal given to getenv or secure_getenv, or to one of
#   their wrappers: a function whose `const char*` parameter it passes to getenv, or a parameter
#   whose type is a std::function from a name to a value (the environment handed in as a lookup);
# - in CMakeLists.txt and .cmake files, every $ENV{NAME} and DEFINED ENV{NAME};
# - in .sh files, every upper-case $NAME or ${NAME...} that the script does not assign itself
#   (PWD, which the shell keeps, aside).
# Listed: a name in backticks in the first cell of a table row of the document (prose mentions
# do not count). Each unlisted name is printed with the files that read it, each listed name
# that nothing reads as stale, and the check then fails.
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
root=$(cd "$root" && pwd)
[ -n "$doc" ] || doc=$root/docs/configuration.md
if [ ! -f "$doc" ]; then
  echo "check-config-doc: $doc does not exist" >&2
  exit 1
fi

# Files of one kind under the root, NUL-separated, outside the folders left out.
files() {
  find "$root" \( -path "$root/.git" -o -path "$root/docs" -o -path "$root/build" -o -path "$root/build-*" \
    -o -path "$root/tests/config_doc" -o -path "$root/scripts/check-config-doc.sh" \) -prune -o -type f \( "$@" \) -print0
}
mapfile -d '' sources < <(files -name '*.c' -o -name '*.cpp' -o -name '*.h')
mapfile -d '' cmakes < <(files -name CMakeLists.txt -o -name '*.cmake')
mapfile -d '' shells < <(files -name '*.sh')

# Every line "NAME<TAB>file" of a variable read.
reads() {
  if [ ${#sources[@]} -gt 0 ]; then
    # The wrappers' names: a function with one `const char* p` parameter whose body (up to the
    # next such function) calls getenv(p); and the parameters of a lookup type, a
    # std::function<const char*(const char*)>.
    local wrappers lookup_types lookups callers
    wrappers=$(awk '
      FNR == 1 { fn = ""; param = "" }
      match($0, /[A-Za-z_][A-Za-z0-9_]*[ \t]*\([ \t]*const[ \t]+char[ \t]*\*[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*\)/) {
        sig = substr($0, RSTART, RLENGTH)
        fn = sig; sub(/[ \t]*\(.*/, "", fn)
        param = sig; sub(/^.*\*[ \t]*/, "", param); sub(/[ \t]*\)$/, "", param)
      }
      param != "" && $0 ~ ("getenv[ \t]*\\([ \t]*" param "[ \t]*\\)") && fn !~ /^(if|while|for|return)$/ { print fn }' "${sources[@]}" | sort -u)
    lookup_types=$(grep -hoE 'using[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*=[[:space:]]*std::function<[[:space:]]*const[[:space:]]+char[[:space:]]*\*[[:space:]]*\([[:space:]]*const[[:space:]]+char' \
      "${sources[@]}" | sed -E 's/using[[:space:]]+([A-Za-z0-9_]+).*/\1/' | sort -u || true)
    lookups=
    for type in $lookup_types; do
      lookups+=$(grep -hoE "\b$type[[:space:]]*&?[[:space:]]+[A-Za-z_][A-Za-z0-9_]*" "${sources[@]}" |
        sed -E 's/.*[[:space:]&]([A-Za-z0-9_]+)$/\1/' || true)$'\n'
    done
    callers=$(printf '%s\n' getenv secure_getenv $wrappers $lookups | grep -v '^$' | sort -u | paste -sd '|')
    grep -HoE "(^|[^A-Za-z0-9_])($callers)[[:space:]]*\([[:space:]]*\"[A-Za-z_][A-Za-z0-9_]*\"" "${sources[@]}" |
      sed -E 's/^([^:]*):.*"([A-Za-z0-9_]+)"$/\2\t\1/' || true
  fi
  if [ ${#cmakes[@]} -gt 0 ]; then
    grep -HoE '(\$|DEFINED[[:space:]]+)ENV\{[A-Za-z_][A-Za-z0-9_]*\}' "${cmakes[@]}" |
      sed -E 's/^([^:]*):.*ENV\{([A-Za-z0-9_]+)\}$/\2\t\1/' || true
  fi
  local sh assigned code
  for sh in "${shells[@]}"; do
    code=$(grep -vE '^[[:space:]]*#' "$sh" || true)
    assigned=$(grep -oE '(^|[[:space:];(])(export[[:space:]]+)?[A-Z_][A-Z0-9_]*=' <<<"$code" |
      sed -E 's/=$//; s/.*[[:space:];(]//' | sort -u || true)
    { grep -oE '\$\{?[A-Za-z_][A-Za-z0-9_]*' <<<"$code" | tr -d '${' | grep -E '^[A-Z_][A-Z0-9_]*$' || true; } |
      sort -u | while read -r name; do
        [ "$name" = PWD ] && continue
        # A name the script sets itself is its own, unless it also reads the caller's value
        # with a default (${NAME:-...}).
        if grep -qxF "$name" <<<"$assigned" && ! grep -qE "\\\$\\{$name:?[-=+]" <<<"$code"; then
          continue
        fi
        printf '%s\t%s\n' "$name" "$sh"
      done
  done
}

read_lines=$(reads | sed "s|\t$root/|\t|" | sort -u)
read_names=$(cut -f1 <<<"$read_lines" | grep -v '^$' | sort -u || true)
# The first cell of every table row, its backticked upper-case names.
listed=$(grep -E '^\|' "$doc" | cut -d'|' -f2 | grep -oE '`[A-Z_][A-Z0-9_]*`' | tr -d '`' | sort -u || true)

faults=0
for name in $read_names; do
  if ! grep -qxF "$name" <<<"$listed"; then
    where=$(awk -F'\t' -v n="$name" '$1 == n { print $2 }' <<<"$read_lines" | paste -sd ' ')
    echo "check-config-doc: $name is read ($where) but $doc does not list it" >&2
    faults=$((faults + 1))
  fi
done
for name in $listed; do
  if ! grep -qxF "$name" <<<"$read_names"; then
    echo "check-config-doc: $name is listed in $doc but nothing reads it (stale)" >&2
    faults=$((faults + 1))
  fi
done
count=$(wc -w <<<"$read_names")
if [ "$faults" -gt 0 ]; then
  echo "check-config-doc: $faults fault(s) between the $count variables read and $doc" >&2
  exit 1
fi
echo "check-config-doc: the $count variables read are exactly those listed in $doc"
