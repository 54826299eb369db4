# IOP modules: IRX files built from C and assembly with Debian's MIPS cross compiler for the
# R3000, linked at 0 with their relocations kept and wrapped by tools/irxwrap.
# gvr_add_iop_module(<name> SOURCES <.c/.S ...>) writes ${CMAKE_BINARY_DIR}/guest/iop/<name>.irx
# and a target iop_<name>.
set(GVR_IOP_FLAGS
  -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib
  -fno-builtin -fno-asynchronous-unwind-tables -Wall -Wextra)
set(GVR_IOP_OUT ${CMAKE_BINARY_DIR}/guest/iop)

function(gvr_add_iop_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(objs)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(obj ${GVR_IOP_OUT}/obj/${name}/${base}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${GVR_IOP_OUT}/obj/${name}
      COMMAND ${GVR_MIPS_CC} ${GVR_IOP_FLAGS} -O2 -I${GVR_GUEST_DIR}/iop -MD -MF ${obj}.d
              -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "IOP compile ${base}"
      VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${GVR_IOP_OUT}/${name}.elf)
  set(irx ${GVR_IOP_OUT}/${name}.irx)
  add_custom_command(OUTPUT ${irx}
    COMMAND ${GVR_MIPS_CC} ${GVR_IOP_FLAGS} -static -T ${GVR_GUEST_DIR}/iop/irx.ld
            -Wl,-q -Wl,--build-id=none -Wl,-z,max-page-size=256 -o ${elf} ${objs}
    COMMAND irxwrap ${elf} ${irx}
    DEPENDS ${objs} ${GVR_GUEST_DIR}/iop/irx.ld irxwrap
    COMMENT "IOP link ${name}.irx"
    VERBATIM)
  add_custom_target(iop_${name} ALL DEPENDS ${irx})
  set_property(GLOBAL APPEND PROPERTY GVR_IOP_MODULES ${irx})
  set_property(GLOBAL APPEND PROPERTY GVR_IOP_MODULE_TARGETS iop_${name})
endfunction()
