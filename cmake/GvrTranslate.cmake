# Translated guest executables: ELF in, C++ units out, compiled and linked with the runtime.
#
# gvr_translate_guest(<name> ELF <guest name> [BINDINGS <file>] [GAME_BINDINGS] [LIBRARY_NAMES]
#                     [UNITS <n>] [TABLE_UNITS <n>])
#   translates build/guest/<guest name>.elf with gvr-translate into ${CMAKE_BINARY_DIR}/translated/<name>/
#   and makes the static library <name> of the generated units (the functions and the guest
#   function table with its initialiser), linked to gvr_flags. BINDINGS names routines to serve by
#   host handlers ("<routine> <handler>" lines), GAME_BINDINGS adds the game's table by guest PC,
#   LIBRARY_NAMES binds every routine whose name the runtime's handler-name tables hold.
# gvr_add_translated_executable(<name> ELF <guest name> [SOURCES ...] [LINK ...] [...as above])
#   the same, plus the executable <name> from SOURCES, linked with the generated units and with
#   LINK (gvr_core when LINK is not given).

set(GVR_TRANSLATE_CXX_FLAGS
  # Generated functions end in direct tail calls; they stay jumps in every build type.
  -O2 -foptimize-sibling-calls
  # Straight-line code with many labels: keep the compiler's work per function bounded.
  -fno-var-tracking-assignments)

function(gvr_translate_guest name)
  cmake_parse_arguments(ARG "GAME_BINDINGS;LIBRARY_NAMES" "ELF;BINDINGS;UNITS;TABLE_UNITS" "" ${ARGN})
  if(NOT ARG_UNITS)
    set(ARG_UNITS 4)
  endif()
  if(NOT ARG_TABLE_UNITS)
    set(ARG_TABLE_UNITS 2)
  endif()
  set(elf ${CMAKE_BINARY_DIR}/guest/${ARG_ELF}.elf)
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
  set(deps ${elf} gvr-translate guest_${ARG_ELF})
  if(ARG_BINDINGS)
    list(APPEND options --bindings ${ARG_BINDINGS})
    list(APPEND deps ${ARG_BINDINGS})
  endif()
  if(ARG_GAME_BINDINGS)
    list(APPEND options --game-bindings)
  endif()
  if(ARG_LIBRARY_NAMES)
    list(APPEND options --library-names)
  endif()
  add_custom_command(OUTPUT ${files}
    COMMAND $<TARGET_FILE:gvr-translate> ${elf} -o ${out} ${options}
    COMMAND ${CMAKE_COMMAND} -E touch ${files}
    DEPENDS ${deps}
    COMMENT "Translating ${ARG_ELF}.elf"
    VERBATIM)
  list(FILTER files INCLUDE REGEX "\\.cpp$")
  add_library(${name} STATIC ${files})
  target_include_directories(${name} PUBLIC ${out})
  target_link_libraries(${name} PUBLIC gvr_flags)
  target_compile_options(${name} PRIVATE ${GVR_TRANSLATE_CXX_FLAGS})
endfunction()

function(gvr_add_translated_executable name)
  cmake_parse_arguments(ARG "GAME_BINDINGS;LIBRARY_NAMES" "ELF;BINDINGS;UNITS;TABLE_UNITS" "SOURCES;LINK" ${ARGN})
  set(pass ELF ${ARG_ELF})
  foreach(opt BINDINGS UNITS TABLE_UNITS)
    if(ARG_${opt})
      list(APPEND pass ${opt} ${ARG_${opt}})
    endif()
  endforeach()
  foreach(flag GAME_BINDINGS LIBRARY_NAMES)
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
