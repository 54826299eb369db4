// stb's image decoder, compiled into this library only (its functions are static). Treated as
// a system header so that stb's own code is held to its own warning level.
#pragma once
#pragma GCC system_header

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
