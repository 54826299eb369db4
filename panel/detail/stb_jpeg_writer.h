// stb's JPEG writer for the black box's contact sheets, compiled into this unit only (its
// functions are static). A system header, so that stb's code is held to its own warning level.
#pragma once
#pragma GCC system_header

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
