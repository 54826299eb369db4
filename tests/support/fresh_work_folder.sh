# Sourced by the test scripts with $work set to a parent folder: makes a fresh, unique work
# folder under it, sets $work to that and removes it when the script ends with success, so no two
# runs (two ctest runs of one build tree among them) share a folder, and a failed run's folder
# stays for a look.
mkdir -p "$work" || exit 1
work=$(mktemp -d "$work/run.XXXXXX") || exit 1
trap 'code=$?; [ "$code" -eq 0 ] && rm -rf "$work"; exit $code' EXIT
