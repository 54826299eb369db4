#!/bin/sh
# A 3 s film padded with MPEG padding packs to the disc's stream rate (675 sectors a second), so
# that the film program spends its time waiting for the disc. It must play in real time and in
# step with the SPU2's frames: no picture shown again or left out, the drift at its end within a
# picture, the SPU2 within 20 ms of the game clock at each of its reports, and no SPU2 frames
# skipped beyond the 2,400 of the first acting tick.
# usage: run_padded_film.sh <executable> <guest elf> <expected lines> <parent of the work folders>
exe=$1 elf=$2 expected=$3 work=$4
support=$(cd "$(dirname "$0")/../support" && pwd) || exit 1
. "$support/fresh_work_folder.sh"
mkdir -p "$work/root" || exit 1
cd "$work" || exit 1
cp "$elf" root/film.elf || exit 1
frames=90  # 3.003 s at 29.97 pictures a second
# Every picture coded alone and of much the same size, so the pictures lie evenly in the stream.
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "color=c=black:s=64x48:r=30000/1001,format=rgb24,geq=r='mod(N,25)*10':g='if(gt(X,W/2)*gt(Y,H/2),random(0)*255,128)':b='255-N*2'" \
    -frames:v $frames -c:v mpeg2video -g 1 -bf 0 -qscale:v 2 -an -f vob film.pss \
    || { echo "ffmpeg failed"; exit 1; }
packs=$(( $(wc -c <film.pss) / 2048 ))
[ "$packs" -ge 1 ] || { echo "the film has no pack"; exit 1; }
# After each pack of the film, as many padding packs (a 2,048-byte padding packet, stream 0xBE) as
# make the whole stream last the film's time at 675 sectors a second.
per=$(( (675 * 3003 / 1000 + packs - 1) / packs - 1 ))
{ printf '\000\000\001\276\007\372'; head -c 2042 /dev/zero | tr '\000' '\377'; } >pad1
: >padding
i=0
while [ $i -lt $per ]; do cat pad1 >>padding; i=$((i + 1)); done
: >root/FILM.PSS
k=0
while [ $k -lt $packs ]; do
    dd if=film.pss bs=2048 skip=$k count=1 status=none >>root/FILM.PSS
    cat padding >>root/FILM.PSS
    k=$((k + 1))
done
start=$(date +%s%N)
GVR_FILMHD=0 GVR_TEMPI=1 "$support/run_guest_lines.sh" "$exe" root/film.elf film "$expected" || exit 1
ms=$(( ($(date +%s%N) - start) / 1000000 ))
status=0
if [ "$ms" -lt 2900 ]; then
    echo "the film took $ms ms, not its 3 s: the padding did not pace it"
    status=1
fi
pacing=$(grep -o "\[gvr\] film [0-9]*: .*" run.stdout)
echo "$pacing"
echo "$pacing" | grep -q ", 0 left out, 0 shown again)" || { echo "pictures were corrected"; status=1; }
drift=$(echo "$pacing" | sed -n 's/.*drift at end \([-+0-9]*\) ms.*/\1/p')
[ -n "$drift" ] && [ "${drift#[-+]}" -le 34 ] || { echo "drift at end: $drift ms"; status=1; }
# The SPU2's own report: its frames against the game clock, every second.
for lag in $(grep -o "\[spu\] t [0-9.]* persi [0-9]* attese [0-9]* sfaso [-0-9]* ms" run.stdout | sed 's/.* sfaso \([-0-9]*\) ms/\1/'); do
    [ "${lag#-}" -le 20 ] || { echo "the SPU2 is $lag ms off the game clock"; status=1; }
done
skipped=$(grep -o "\[spu\] t [0-9.]* persi [0-9]*" run.stdout | sed 's/.* persi //' | sort -n | tail -n 1)
echo "SPU2 frames skipped: $skipped"
[ -n "$skipped" ] && [ "$skipped" -le 2400 ] || { echo "the SPU2 skipped frames"; status=1; }
exit $status
