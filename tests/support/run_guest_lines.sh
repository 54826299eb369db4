#!/bin/sh
# Runs a guest program from a prepared CD root headless and compares the lines it prints with a
# given tag against an expected file; a nonzero exit code also fails.
# usage: run_guest_lines.sh <executable> <guest elf> <tag> <expected lines> [seconds, default 30]
# Some runtime messages end without a line feed, so a tagged line may follow one on its line.
# Runs in the current folder, writing run.stdout, run.stderr and run.got there; extra settings
# come from the caller's environment.
exe=$1 elf=$2 tag=$3 expected=$4 seconds=${5:-30}
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy GVR_MUTO=1 "$exe" "$elf" "" "$seconds" >run.stdout 2>run.stderr
code=$?
grep -o "\\[$tag\\].*" run.stdout >run.got
status=0
if ! diff -u "$expected" run.got; then
    echo "the program's lines differ from $expected"
    status=1
fi
if [ "$code" -ne 0 ]; then
    echo "the program ended with exit code $code (3: time limit reached, 1: failure)"
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "--- last lines of standard error ($(pwd)/run.stderr):"
    tail -n 20 run.stderr
fi
exit $status
