#!/bin/sh
# Puts the RPC client program and the RPC fixture module into a CD root folder, runs the program
# and compares its "[rpc]" lines with expected.txt: the EE program loads the module, binds once
# the module's server thread has registered its server, and receives the server's answer.
# usage: run_rpc_client.sh <executable> <guest elf> <module> <expected> <parent of the work folders>
exe=$1 elf=$2 module=$3 expected=$4 work=$5
support=$(cd "$(dirname "$0")/../support" && pwd) || exit 1
. "$support/fresh_work_folder.sh"
mkdir -p "$work/root" || exit 1
cd "$work" || exit 1
cp "$elf" root/client.elf && cp "$module" root/FIXRPC.IRX || exit 1
"$support/run_guest_lines.sh" "$exe" root/client.elf rpc "$expected"
