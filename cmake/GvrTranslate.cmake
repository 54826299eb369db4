# Translated guest executables: ELF in, C++ units out, compiled and linked with the runtime.
#
# gvr_translate_guest(<name> ELF <guest name> [BINDINGS <file>] [GAME_BINDINGS] [GAME_PATCHES] [LIBRARY_NAMES]
#                     [UNITS <n>] [TABLE_UNITS <n>] [TABLE_BASE <pc>] [TABLE_END <pc>])
#   translates build/guest/<guest name>.elf (or the ELF at an absolute path) with gvr-translate into
#   ${CMAKE_BINARY_DIR}/translated/<name>/
#   and makes the static library <name> of the generated units (the functions and the guest
#   function table with its initialiser), linked to gvr_flags. BINDINGS names routines to serve by
#   host handlers ("<routine> <handler>" lines), GAME_BINDINGS adds the game's table by guest PC,
#   GAME_PATCHES applies the game's patch table (only for the game's executable, or a program laid
#   out as it is: a table bound outside the file's segments or a site whose word differs stops the
#   translation before anything is translated), LIBRARY_NAMES binds every routine whose name the runtime's handler-name tables hold.
#   TABLE_BASE/TABLE_END fix the guest function table's bounds (default: those of the entry PCs).
# gvr_add_translated_executable(<name> ELF <guest name> [SOURCES ...] [LINK ...] [...as above])
#   the same, plus the executable <name> from SOURCES, linked with the generated units and with
#   LINK (gvr_core when LINK is not given).
# gvr_check_game_elf(<path>)
#   stops the configuration, saying why, unless <path> is a 32-bit little-endian MIPS executable.
# gvr_add_game_program(<name> ELF <path> [DEPENDS <target>])
#   the program that runs the game: the executable at <path> translated with the game's bindings
#   and patch table, over the game's function table bounds, linked with the program's entry.

set(GVR_TRANSLATE_CXX_FLAGS
  # Generated functions end in direct tail calls; they stay jumps in every build type.
  -O2 -foptimize-sibling-calls
  # Partial redundancy elimination gives a loop's register both a 32-bit and a 64-bit copy
  # carried around the loop; with the guest registers, the budget and the cold paths' values all
  # live, one of them then goes through a stack slot in every pass (store-to-load latency).
  -fno-tree-pre
  # Line tables only: backtraces still name the guest function, at two thirds of the compile time.
  -g1)

function(gvr_translate_guest name)
  # The fuzz build needs only the guest ELFs (as seeds), not their translations.
  if(GVR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "GAME_BINDINGS;GAME_PATCHES;LIBRARY_NAMES"
                        "ELF;BINDINGS;UNITS;TABLE_UNITS;TABLE_BASE;TABLE_END" "" ${ARGN})
  if(NOT ARG_UNITS)
    set(ARG_UNITS 4)
  endif()
  if(NOT ARG_TABLE_UNITS)
    set(ARG_TABLE_UNITS 2)
  endif()
  if(IS_ABSOLUTE ${ARG_ELF})
    set(elf ${ARG_ELF})  # an executable from outside the tree, such as the game's
    set(deps ${elf} gvr-translate)
  else()
    set(elf ${CMAKE_BINARY_DIR}/guest/${ARG_ELF}.elf)
    set(deps ${elf} gvr-translate guest_${ARG_ELF})
  endif()
  set(out ${CMAKE_BINARY_DIR}/translated/${name})
  set(files ${out}/guest_functions.h ${out}/guest_table.cpp)
  math(EXPR last "${ARG_UNITS} - 1")
  foreach(i RANGE ${last})
    list(APPEND files ${out}/guest_code_${i}.cpp)
  endforeach()
  math(EXPR last "${ARG_TABLE_UNITS} - 1")
  foreach(i RANGE ${last})
    list(APPEND files ${out}/guest_table_${i}.cpp)
  endforeach()
  set(options --units ${ARG_UNITS} --table-units ${ARG_TABLE_UNITS})
  if(ARG_BINDINGS)
    list(APPEND options --bindings ${ARG_BINDINGS})
    list(APPEND deps ${ARG_BINDINGS})
  endif()
  if(ARG_GAME_BINDINGS)
    list(APPEND options --game-bindings)
  endif()
  if(ARG_GAME_PATCHES)
    list(APPEND options --game-patches)
  endif()
  if(ARG_LIBRARY_NAMES)
    list(APPEND options --library-names)
  endif()
  if(ARG_TABLE_BASE)
    list(APPEND options --table-base ${ARG_TABLE_BASE})
  endif()
  if(ARG_TABLE_END)
    list(APPEND options --table-end ${ARG_TABLE_END})
  endif()
  add_custom_command(OUTPUT ${files}
    COMMAND $<TARGET_FILE:gvr-translate> ${elf} -o ${out} ${options}
    COMMAND ${CMAKE_COMMAND} -E touch ${files}
    DEPENDS ${deps}
    COMMENT "Translating ${elf}"
    VERBATIM)
  list(FILTER files INCLUDE REGEX "\\.cpp$")
  add_library(${name} STATIC ${files})
  target_include_directories(${name} PUBLIC ${out})
  target_link_libraries(${name} PUBLIC gvr_flags)
  target_compile_options(${name} PRIVATE ${GVR_TRANSLATE_CXX_FLAGS})
endfunction()

# The game's function table: the guest PCs of its code, whatever entries a build of it has.
set(GVR_GAME_TABLE_BASE 0x100008)
set(GVR_GAME_TABLE_END 0x4AF674)

function(gvr_add_translated_executable name)
  if(GVR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "GAME_BINDINGS;GAME_PATCHES;LIBRARY_NAMES"
                        "ELF;BINDINGS;UNITS;TABLE_UNITS;TABLE_BASE;TABLE_END" "SOURCES;LINK" ${ARGN})
  set(pass ELF ${ARG_ELF})
  foreach(opt BINDINGS UNITS TABLE_UNITS TABLE_BASE TABLE_END)
    if(ARG_${opt})
      list(APPEND pass ${opt} ${ARG_${opt}})
    endif()
  endforeach()
  foreach(flag GAME_BINDINGS GAME_PATCHES LIBRARY_NAMES)
    if(ARG_${flag})
      list(APPEND pass ${flag})
    endif()
  endforeach()
  gvr_translate_guest(${name}_guest ${pass})
  if(NOT ARG_LINK)
    set(ARG_LINK gvr_core)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Whole archive: the table's registrar lives in a unit nothing else references.
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_guest>" ${ARG_LINK})
endfunction()

function(gvr_check_game_elf path)
  set(what "GVR_GAME_ELF=${path}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${what}: the file does not exist. Give the full path of the game's executable "
      "(SLES_604.17, copied from your own disc).")
  endif()
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${what}: this is a folder. Give the game's executable itself (SLES_604.17).")
  endif()
  # ELF identification, e_type and e_machine: 7F 'E' 'L' 'F', class 1 (32-bit), data 1 (little
  # endian), then at offset 16 the type 2 (executable) and at 18 the machine 8 (MIPS).
  file(READ "${path}" header LIMIT 20 HEX)
  string(SUBSTRING "${header}0000000000000000000000000000000000000000" 0 40 header)
  string(SUBSTRING "${header}" 0 12 ident)
  string(SUBSTRING "${header}" 32 8 kind)
  if(NOT ident STREQUAL "7f454c460101")
    message(FATAL_ERROR "${what}: not a 32-bit little-endian ELF file, so not the game's executable "
      "(SLES_604.17). A disc image goes on gvr's command line, not here.")
  endif()
  if(NOT kind STREQUAL "02000800")
    message(FATAL_ERROR "${what}: an ELF file, but not a MIPS executable, so not the game's (SLES_604.17).")
  endif()
endfunction()

function(gvr_add_game_program name)
  cmake_parse_arguments(ARG "" "ELF;DEPENDS" "" ${ARGN})
  # The game's code is large: more units compile in parallel and keep each unit's size down.
  gvr_add_translated_executable(${name} ELF ${ARG_ELF} GAME_BINDINGS GAME_PATCHES UNITS 16 TABLE_UNITS 4
    TABLE_BASE ${GVR_GAME_TABLE_BASE} TABLE_END ${GVR_GAME_TABLE_END} LINK gvr_main gvr_core)
  if(ARG_DEPENDS AND TARGET ${name}_guest)
    add_dependencies(${name}_guest ${ARG_DEPENDS})
  endif()
endfunction()

# bench/translator.cpp runs the translated test program against its C compiled for the host and
# times the compilation of the generated units.
function(gvr_link_translator_bench)
  if(NOT TARGET bench_translator OR NOT TARGET translator_tests_guest)
    return()
  endif()
  target_sources(bench_translator PRIVATE ${CMAKE_SOURCE_DIR}/guest/tests/compute.c)
  target_link_libraries(bench_translator PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,translator_tests_guest>" gvr_translator gvr_core)
  list(JOIN GVR_TRANSLATE_CXX_FLAGS " " flags)
  target_compile_definitions(bench_translator PRIVATE
    GVR_BENCH_BINARY_DIR="${CMAKE_BINARY_DIR}" GVR_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    GVR_BENCH_CXX="${CMAKE_CXX_COMPILER}" GVR_BENCH_CXX_FLAGS="-std=c++20 -ffp-contract=off -fexceptions ${flags}")
  add_dependencies(bench_translator guest_translator_tests)
endfunction()
