#!/bin/sh
# The game build's checks (tests/game_build/CMakeLists.txt says which). Each run works in a fresh
# folder of its own under <work>.
#   refused <source> <work> <file> <text>   configuring with GVR_GAME_ELF=<file> fails, saying <text>
#   configured <source> <work> <elf>        configuring with the stand-in succeeds, and gvr is its
#                                           translation with the game's bindings and patch table
#   run <program> <work> <elf>              the stand-in's program runs once and ends normally
#   translate <build> <work> <elf> <stand-in> <text>
#                                           the translator command of the game build (the one this
#                                           build runs on the stand-in), given <elf>, stops before
#                                           translating: not the game's executable, <text>
mode=$1
case $mode in
  refused|configured) source=$2 work=$3 file=$4 text=$5 ;;
  translate) build=$2 work=$3 file=$4 standin=$5 text=$6 ;;
  *) program=$2 work=$3 file=$4 ;;
esac
. "$(dirname "$0")/../support/fresh_work_folder.sh"
cd "$work" || exit 1

case $mode in
refused)
  if cmake -S "$source" -B build -G Ninja -DGVR_GAME_ELF="$file" >configure.out 2>&1; then
    echo "the configuration with GVR_GAME_ELF=$file succeeded; it must stop"
    exit 1
  fi
  # CMake wraps its messages: the reason is looked for in the output as one line.
  if ! tr -s ' \n' '  ' <configure.out | grep -qF "GVR_GAME_ELF=$file: $text"; then
    echo "the configuration stopped, but without \"GVR_GAME_ELF=$file: $text\":"
    cat configure.out
    exit 1
  fi
  ;;
configured)
  if ! cmake -S "$source" -B build -G Ninja -DGVR_GAME_ELF="$file" >configure.out 2>&1; then
    echo "the configuration with the stand-in failed:"
    cat configure.out
    exit 1
  fi
  # The build's command for gvr's generated code: the stand-in, with the game's tables.
  ninja -C build -t commands gvr | grep "gvr-translate $file " >translate.command
  for part in --game-bindings --game-patches "--table-base 0x100008" "--table-end 0x4AF674"; do
    if ! grep -q -- "$part" translate.command; then
      echo "gvr is not translated from $file with $part:"
      cat translate.command
      exit 1
    fi
  done
  # The program alone: no test or benchmark targets in a game build.
  if ninja -C build -t targets all | grep -q "^test_\|^bench_"; then
    echo "the game build has test or benchmark targets"
    exit 1
  fi
  ;;
run)
  cp "$file" SLES_604.17 || exit 1
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy GVR_MUTO=1 GVR_BLACKBOX=0 \
    "$program" SLES_604.17 "" 20 >run.stdout 2>run.stderr
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "the stand-in's program ended with exit code $code (3: time limit reached, 1: failure)"
    tail -n 20 run.stdout run.stderr
    exit 1
  fi
  if ! grep -q "run() finito" run.stdout; then
    echo "the stand-in's program ended with 0 but not at the end of its run:"
    tail -n 20 run.stdout run.stderr
    exit 1
  fi
  ;;
translate)
  # The command as the build has it: gvr_add_game_program's, for the stand-in of the game.
  line=$(ninja -C "$build" -t commands gvr_game_standin | grep -F "gvr-translate $standin -o ")
  command=${line#*&& }
  command=${command%% &&*}
  # shellcheck disable=SC2086  # the command's words: the translator, the stand-in, -o <dir>, the options
  set -- $command
  if [ $# -lt 5 ]; then
    echo "no translator command for $standin in the build's commands:"
    echo "$line"
    exit 1
  fi
  translator=$1
  shift 4
  echo "$translator $file -o out $*" >translate.command
  if "$translator" "$file" -o out "$@" >translate.out 2>&1; then
    echo "$file was translated with the game's tables; it must be refused as not the game's executable"
    exit 1
  fi
  expected="gvr-translate: $file: not the game's executable SLES_604.17: $text"
  if ! grep -qF "$expected" translate.out; then
    echo "the translation ($(cat translate.command)) failed, but without \"$expected\":"
    cat translate.out
    exit 1
  fi
  if [ -n "$(ls -A out 2>/dev/null)" ]; then
    echo "the refused translation wrote files:"
    ls out
    exit 1
  fi
  ;;
*)
  echo "usage: $0 refused|configured|run|translate ..."
  exit 2
  ;;
esac
exit 0
