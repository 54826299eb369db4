#!/bin/sh
# The game build's checks (tests/game_build/CMakeLists.txt says which). Each run works in a fresh
# folder of its own under <work>.
#   refused <source> <work> <file> <text>   configuring with GVR_GAME_ELF=<file> fails, saying <text>
#   configured <source> <work> <elf>        configuring with the stand-in succeeds, and gvr is its
#                                           translation with the game's bindings and patch table
#   run <program> <work> <elf>              the stand-in's program runs once and ends normally
#   translate <gvr-translate> <work> <elf>  the game's patch table refuses another program
mode=$1
case $mode in
  refused|configured) source=$2 work=$3 file=$4 text=$5 ;;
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
  # The patch table alone: with the game's bindings too, another program may already fail
  # where a bound routine's address splits one of its functions.
  if "$program" "$file" -o out --game-patches >translate.out 2>&1; then
    echo "$file was translated with the game's patch table; the table's checks must refuse it"
    exit 1
  fi
  if ! grep -q "gvr-translate: $file: game patch at " translate.out; then
    echo "the translation failed, but not at a patch site:"
    cat translate.out
    exit 1
  fi
  ;;
*)
  echo "usage: $0 refused|configured|run|translate ..."
  exit 2
  ;;
esac
exit 0
