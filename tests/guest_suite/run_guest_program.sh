#!/bin/sh
# Runs one translated guest program headless, as the README's main command runs gvr, and checks
# its exit code and its "[suite]" lines against the expected file.
# usage: run_guest_program.sh <executable> <guest elf> <expected lines> <work dir> <seconds>
exe=$1 elf=$2 expected=$3 work=$4 seconds=$5
mkdir -p "$work" || exit 1
cd "$work" || exit 1
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy GVR_MUTO=1 "$exe" "$elf" "" "$seconds" \
    >stdout.txt 2>stderr.txt
code=$?
# Some runtime messages end without a line feed, so a suite line may follow one on its line.
grep -o '\[suite\].*' stdout.txt >got.txt
status=0
if ! diff -u "$expected" got.txt; then
    echo "the program's lines differ from $expected"
    status=1
fi
if [ "$code" -ne 0 ]; then
    echo "exit code $code (3: time limit reached, 1: failure)"
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "--- last lines of standard error ($work/stderr.txt):"
    tail -n 20 stderr.txt
fi
exit $status
