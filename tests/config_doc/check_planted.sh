#!/usr/bin/env bash
# Runs the configuration check on its small planted tree, whose document and sources disagree
# in every way the check knows: it must fail and name exactly the faults below.
# Usage: check_planted.sh <check script> <planted tree>
set -uo pipefail
check=$1 tree=$2
out=$(bash "$check" --root "$tree" --doc "$tree/configuration.md" 2>&1)
rc=$?
echo "$out"
[ $rc -eq 1 ] || { echo "FAIL: exit status $rc, not 1"; exit 1; }
# Each line: a name and what the check must say of it ("read", "stale" or "nothing").
expected='GVR_PLANTED_PROSE read
PLANTED_PLAIN read
GVRVU_PLANTED_WRAPPED read
GVR_PLANTED_LOOKUP read
GVR_PLANTED_IN_A_TEST read
GVR_PLANTED_CMAKE read
GVR_PLANTED_DEFINED read
GVR_PLANTED_SCRIPT read
GVR_PLANTED_STALE stale
GVR_PLANTED_LISTED nothing
PLANTED_HOME nothing
GVR_PLANTED_SET_ONLY nothing
GVR_PLANTED_COMMENT nothing
OWN_UPPER nothing
PWD nothing
video nothing'
bad=0
while read -r name what; do
  case $what in
    read) grep -q "check-config-doc: $name is read (" <<<"$out" || { echo "FAIL: $name not reported as read and unlisted"; bad=1; } ;;
    stale) grep -q "check-config-doc: $name is listed .* (stale)" <<<"$out" || { echo "FAIL: $name not reported stale"; bad=1; } ;;
    nothing) if grep -qE "check-config-doc: $name is " <<<"$out"; then echo "FAIL: $name reported"; bad=1; fi ;;
  esac
done <<<"$expected"
faults=$(grep -c '^check-config-doc: .* is ' <<<"$out")
[ "$faults" -eq 9 ] || { echo "FAIL: $faults faults reported, 9 expected"; bad=1; }
exit $bad
