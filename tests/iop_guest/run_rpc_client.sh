#!/bin/sh
# Puts the RPC client program and the RPC fixture module into a CD root folder, runs the program
# and compares its "[rpc]" lines with expected.txt: the EE program loads the module, binds once
# the module's server thread has registered its server, and receives the server's answer.
# usage: run_rpc_client.sh <executable> <guest elf> <module> <expected> <work dir>
exe=$1 elf=$2 module=$3 expected=$4 work=$5
rm -rf "$work" && mkdir -p "$work/root" || exit 1
cd "$work" || exit 1
cp "$elf" root/client.elf && cp "$module" root/FIXRPC.IRX || exit 1
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy GVR_MUTO=1 "$exe" root/client.elf "" 30 >run.stdout 2>run.stderr
code=$?
grep -o '\[rpc\].*' run.stdout >run.got
status=0
if ! diff -u "$expected" run.got; then
    echo "the program's lines differ from $expected"
    status=1
fi
if [ "$code" -ne 0 ]; then
    echo "the program ended with exit code $code"
    tail -n 20 run.stderr
    status=1
fi
exit $status
