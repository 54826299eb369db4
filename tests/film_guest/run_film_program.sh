#!/bin/sh
# Makes a CD root with the film program and FILM.PSS (MPEG-2 in a program stream, each picture
# coloured by its index), runs the program and compares its "[film] " lines.
# usage: run_film_program.sh <executable> <guest elf> <expected lines> <parent of the work folders>
#        [picture size, default 64x48] [pictures, default 14]
exe=$1 elf=$2 expected=$3 work=$4 size=${5:-64x48} frames=${6:-14}
support=$(cd "$(dirname "$0")/../support" && pwd) || exit 1
. "$support/fresh_work_folder.sh"
mkdir -p "$work/root" || exit 1
cd "$work" || exit 1
cp "$elf" root/film.elf || exit 1
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "color=c=black:s=$size:r=30000/1001,format=rgb24,geq=r='mod(N,25)*10':g='if(gt(X,W/2)*gt(Y,H/2),random(0)*255,128)':b='255-N*10'" \
    -frames:v "$frames" -c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 -qscale:v 2 -an -f vob root/FILM.PSS \
    || { echo "ffmpeg failed"; exit 1; }
GVR_FILMHD=0 "$support/run_guest_lines.sh" "$exe" root/film.elf film "$expected"
