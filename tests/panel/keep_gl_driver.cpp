// Under AddressSanitizer the leak check runs after SDL has unloaded the OpenGL libraries and Mesa
// its driver, so what they keep until the end is named by no library and no suppression can match
// it. Loading them once more, never to be unloaded, keeps their names for the check.
#ifdef __SANITIZE_ADDRESS__
#include <dlfcn.h>

#include <initializer_list>

namespace {
const bool driverKept = [] {
    for (const char* library : {"libEGL.so.1", "libEGL_mesa.so.0", "libGL.so.1", "libGLX_mesa.so.0",
                                "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    return true;
}();
}  // namespace
#endif
