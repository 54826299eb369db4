#!/bin/sh
# Builds a CD root folder (the folder of the guest program) and a disc image of other files, runs
# the disc program with the image and without it, and compares its "[disc]" lines with
# expected/image.txt and expected/loose.txt.
# usage: run_disc_program.sh <executable> <guest elf> <expected dir> <parent of the work folders>
exe=$1 elf=$2 expected=$3 work=$4
support=$(cd "$(dirname "$0")/../support" && pwd) || exit 1
. "$support/fresh_work_folder.sh"
mkdir -p "$work/root/DATA" "$work/root/LOOSE" "$work/src/DATA" || exit 1
cd "$work" || exit 1
cp "$elf" root/disc.elf || exit 1
printf 'Hello from the loose root, the end.' >root/DATA/TEXT.TXT
printf 'A note that only the loose root holds.' >root/LOOSE/NOTE.TXT
yes 'streamed sectors' | head -c 409600 >root/LOOSE/STREAM.BIN
printf 'Hello from the disc image, the end.' >src/DATA/TEXT.TXT
xorriso -as mkisofs -quiet -o disc.iso src >/dev/null 2>&1 || { echo "xorriso failed"; exit 1; }
status=0
for run in image loose; do
    image=""
    [ "$run" = image ] && image="$work/disc.iso"
    SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy GVR_MUTO=1 "$exe" root/disc.elf "$image" 30 \
        >"$run.stdout" 2>"$run.stderr"
    code=$?
    grep -o '\[disc\].*' "$run.stdout" >"$run.got"
    if ! diff -u "$expected/$run.txt" "$run.got"; then
        echo "the $run run's lines differ from $expected/$run.txt"
        status=1
    fi
    if [ "$code" -ne 0 ]; then
        echo "the $run run ended with exit code $code"
        tail -n 20 "$run.stderr"
        status=1
    fi
done
exit $status
