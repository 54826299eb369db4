// stb's PNG and JPEG writer, compiled into this library only (its functions are static).
// Treated as a system header so that stb's own code is held to its own warning level.
#pragma once
#pragma GCC system_header

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
