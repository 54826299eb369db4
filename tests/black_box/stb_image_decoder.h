// stb's image decoder, static to this test program, to read the contact sheets back. A system
// header, so that stb's code is held to its own warning level.
#pragma once
#pragma GCC system_header

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
