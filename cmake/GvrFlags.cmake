# Compiler settings shared by all of gvr's own code, generated code included.
# Float exactness: no contraction into FMA, no fast-math; the default SSE rounding is left alone.
# Exceptions and unwind tables stay on: guest thread switches unwind generated frames by exception.
add_library(gvr_flags INTERFACE)
target_include_directories(gvr_flags INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_options(gvr_flags INTERFACE
  -ffp-contract=off -fno-fast-math -fexceptions -funwind-tables
  -Wall -Wextra)
target_compile_features(gvr_flags INTERFACE cxx_std_20)
find_package(Threads REQUIRED)
target_link_libraries(gvr_flags INTERFACE Threads::Threads)

if(GVR_SANITIZE)
  target_compile_options(gvr_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
  target_link_options(gvr_flags INTERFACE -fsanitize=address,undefined)
endif()
