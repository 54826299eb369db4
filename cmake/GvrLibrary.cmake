# One static library per subsystem folder. gvr_add_library(<folder> SOURCES ... [DEPS ...])
# makes gvr_<folder>; gvr_finish_core() then makes gvr_core, which links every subsystem library
# as one group, since the subsystems call each other in both directions.
function(gvr_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(gvr_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(gvr_${name} PUBLIC gvr_flags ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY GVR_CORE_LIBS gvr_${name})
endfunction()

function(gvr_finish_core)
  get_property(libs GLOBAL PROPERTY GVR_CORE_LIBS)
  add_library(gvr_core INTERFACE)
  target_link_libraries(gvr_core INTERFACE gvr_flags)
  if(libs)
    list(JOIN libs "," joined)
    target_link_libraries(gvr_core INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  endif()
endfunction()

# A subsystem folder whose sources are all its .cpp files (the common case).
function(gvr_add_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()  # header-only so far
  endif()
  gvr_add_library(${name} SOURCES ${srcs} DEPS ${ARG_DEPS})
endfunction()
