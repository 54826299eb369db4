# Guest programs: R5900 ELF files built with Debian's MIPS cross compiler.
# gvr_add_guest_elf(<name> SOURCES <.c/.S ...> [CFLAGS <flags ...>] [NO_RUNTIME] [LINKER_SCRIPT <file>])
# writes ${CMAKE_BINARY_DIR}/guest/<name>.elf and a target guest_<name>. The ELF holds crt0,
# the freestanding helpers that gcc calls, and the sources; Debian's libgcc for this target is
# built for another MIPS revision and is never linked.
find_program(GVR_MIPS_CC mipsel-linux-gnu-gcc REQUIRED)
find_program(GVR_MIPS_OBJDUMP mipsel-linux-gnu-objdump REQUIRED)

set(GVR_GUEST_FLAGS
  -march=r5900 -mabi=32 -msingle-float -mhard-float -mno-abicalls -fno-pic -G0
  -mdivide-breaks -mno-llsc -ffreestanding -nostdlib -static
  -Wall -Wextra)
set(GVR_GUEST_DIR ${CMAKE_SOURCE_DIR}/guest)
set(GVR_GUEST_OUT ${CMAKE_BINARY_DIR}/guest)

function(gvr_guest_object src out_var)
  cmake_parse_arguments(ARG "" "TAG" "CFLAGS" ${ARGN})
  get_filename_component(abs ${src} ABSOLUTE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
  string(REPLACE "/" "_" flat ${rel})
  set(obj ${GVR_GUEST_OUT}/obj/${ARG_TAG}/${flat}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GVR_GUEST_OUT}/obj/${ARG_TAG}
    COMMAND ${GVR_MIPS_CC} ${GVR_GUEST_FLAGS} -O2 ${ARG_CFLAGS} -I${GVR_GUEST_DIR}/include
            -MD -MF ${obj}.d -c ${abs} -o ${obj}
    DEPENDS ${abs}
    DEPFILE ${obj}.d
    COMMENT "Guest compile ${rel}"
    VERBATIM)
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

function(gvr_add_guest_elf name)
  cmake_parse_arguments(ARG "NO_RUNTIME" "LINKER_SCRIPT" "SOURCES;CFLAGS" ${ARGN})
  if(NOT ARG_LINKER_SCRIPT)
    set(ARG_LINKER_SCRIPT ${GVR_GUEST_DIR}/link.ld)
  endif()
  set(objs)
  if(NOT ARG_NO_RUNTIME)
    foreach(src ${GVR_GUEST_DIR}/crt0.S ${GVR_GUEST_DIR}/lib/helpers.c ${GVR_GUEST_DIR}/lib/sqrtf.S)
      gvr_guest_object(${src} obj TAG ${name} CFLAGS -fno-builtin)
      list(APPEND objs ${obj})
    endforeach()
  endif()
  foreach(src IN LISTS ARG_SOURCES)
    gvr_guest_object(${src} obj TAG ${name} CFLAGS ${ARG_CFLAGS})
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${GVR_GUEST_OUT}/${name}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${GVR_MIPS_CC} ${GVR_GUEST_FLAGS} -T ${ARG_LINKER_SCRIPT} -Wl,--build-id=none
            -o ${elf} ${objs}
    DEPENDS ${objs} ${ARG_LINKER_SCRIPT}
    COMMENT "Guest link ${name}.elf"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${elf})
  set_property(GLOBAL APPEND PROPERTY GVR_GUEST_ELFS ${elf})
  set_property(GLOBAL APPEND PROPERTY GVR_GUEST_TARGETS guest_${name})
endfunction()
