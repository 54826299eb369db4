# Compiler settings shared by all of gvr's own code, generated code included.
# Float exactness: no contraction into FMA, no fast-math; the default SSE rounding is left alone.
# Exceptions and unwind tables stay on: guest thread switches unwind generated frames by exception.
add_library(gvr_flags INTERFACE)
target_include_directories(gvr_flags INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_options(gvr_flags INTERFACE
  -ffp-contract=off -fno-fast-math -fexceptions -funwind-tables
  -Wall -Wextra)
target_compile_features(gvr_flags INTERFACE cxx_std_20)
# Every program restores the default float mode that shared libraries may change at load.
target_sources(gvr_flags INTERFACE ${CMAKE_SOURCE_DIR}/cmake/host_float_mode.cpp)
find_package(Threads REQUIRED)
target_link_libraries(gvr_flags INTERFACE Threads::Threads)

if(GVR_SANITIZE AND GVR_TSAN)
  message(FATAL_ERROR "GVR_SANITIZE and GVR_TSAN cannot be combined: build them in separate folders")
endif()
if(GVR_SANITIZE)
  target_compile_options(gvr_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
  target_link_options(gvr_flags INTERFACE -fsanitize=address,undefined)
endif()

# ThreadSanitizer: tests that cannot run under it (deep host stacks, instrumentation that turns
# tail jumps into calls) see GVR_TSAN and skip with a reason.
if(GVR_TSAN)
  target_compile_options(gvr_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_definitions(gvr_flags INTERFACE GVR_TSAN=1)
  target_link_options(gvr_flags INTERFACE -fsanitize=thread)
endif()

# libFuzzer builds (clang): every library carries coverage and the address and undefined-behaviour
# checks; the fuzz targets link libFuzzer's driver.
if(GVR_FUZZ)
  target_compile_options(gvr_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                             -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(gvr_flags INTERFACE -fsanitize=address,undefined)
endif()
