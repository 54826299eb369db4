#!/bin/sh
# Runs one translated guest program headless, as the README's main command runs gvr, from a copy
# in a fresh work folder, so its memory cards lie there and no other test shares them, and checks
# its exit code and its "[suite]" lines against the expected file.
# usage: run_guest_program.sh <executable> <guest elf> <expected lines> <parent of the work folders> <seconds>
exe=$1 elf=$2 expected=$3 work=$4 seconds=$5
support=$(cd "$(dirname "$0")/../support" && pwd) || exit 1
. "$support/fresh_work_folder.sh"
cp "$elf" "$work/program.elf" && cd "$work" || exit 1
"$support/run_guest_lines.sh" "$exe" program.elf suite "$expected" "$seconds"
