// Images in CPU memory, textures on the renderer, and DrawTexturePro. Textures are uploaded as
// RGBA8 whatever their pixel format, so both renderers take one layout.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/detail/render_backend.h"
#include "host/detail/stb_image_impl.h"
#include "host/detail/stb_image_write_impl.h"
#include "host/host_window.h"
#include "host/raylib.h"
#include "host/rlgl.h"

namespace gvr_host::detail {
namespace {

// Zero means the format is not supported. ExportImage, LoadTextureFromImage and UpdateTexture test
// for it before they touch a pixel, so a format added here also needs its own case in toRgba.
int bytesPerPixel(int format) {
    switch (format) {
    case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE: return 1;
    case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA: return 2;
    case PIXELFORMAT_UNCOMPRESSED_R8G8B8: return 3;
    case PIXELFORMAT_UNCOMPRESSED_R8G8B8A8: return 4;
    default: return 0;
    }
}

// Largest side accepted for images and textures; keeps every byte count well inside int.
constexpr int kMaxSide = 16384;

// With both sides at the limit an RGBA8 picture takes 16384 * 16384 * 4 = 1,073,741,824 bytes,
// still below INT_MAX. A zero or negative side fails too, so later divisions and size_t casts see
// positive numbers.
bool validSize(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// Grey stays opaque grey, as raylib shows a grayscale texture.
std::vector<unsigned char> toRgba(const void* pixels, int width, int height, int format) {
    // The source has to be tightly packed, without row padding: count * bytesPerPixel(format)
    // bytes are read from it.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const auto* src = static_cast<const unsigned char*>(pixels);
    std::vector<unsigned char> rgba(count * 4);
    for (size_t i = 0; i < count; ++i) {
        unsigned char* d = &rgba[i * 4];
        switch (format) {
        case PIXELFORMAT_UNCOMPRESSED_GRAYSCALE:
            d[0] = d[1] = d[2] = src[i];
            d[3] = 255;
            break;
        case PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA:
            d[0] = d[1] = d[2] = src[i * 2];
            d[3] = src[i * 2 + 1];
            break;
        case PIXELFORMAT_UNCOMPRESSED_R8G8B8:
            // Pixel 5, for example, is read from bytes 15 to 17 and lands in bytes 20 to 22; the
            // alpha byte is filled in separately.
            std::memcpy(d, &src[i * 3], 3);
            d[3] = 255;
            break;
        // Only RGBA8 gets here, since the callers turn away formats for which bytesPerPixel gives
        // 0.
        default:
            std::memcpy(d, &src[i * 4], 4);
            break;
        }
    }
    return rgba;
}

// An image file decoded as RGBA8 (stb allocates with malloc, as UnloadImage frees), or an empty
// image; `quiet` leaves out the warning of a file that does not load.
Image loadImageFile(const char* fileName, bool quiet) {
    if (!fileName) return Image{nullptr, 0, 0, 0, 0};
    int width = 0, height = 0, channels = 0;
    // The last argument makes stb deliver four channels whatever the file holds, which is why the
    // result can be labelled RGBA8. `channels` receives the file's own count and is not used.
    unsigned char* data = stbi_load(fileName, &width, &height, &channels, 4);
    if (!data) {
        if (!quiet) std::fprintf(stderr, "WARNING: IMAGE: Failed to load image: %s\n", fileName);
        return Image{nullptr, 0, 0, 0, 0};
    }
    // The pixels are freed here because the empty image returned no longer carries their pointer.
    if (!validSize(width, height)) {
        stbi_image_free(data);
        return Image{nullptr, 0, 0, 0, 0};
    }
    return Image{data, width, height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

// The result keeps the dot: "shot.PNG" gives ".png", and a name without a dot gives an empty
// string, which ExportImage reports as unsupported. The cast to unsigned char matters because
// std::tolower is undefined for negative values.
std::string lowerExtension(const char* fileName) {
    const char* dot = std::strrchr(fileName, '.');
    std::string ext = dot ? dot : "";
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace
}  // namespace gvr_host::detail

Image gvr_host::loadImageQuietly(const char* fileName) { return gvr_host::detail::loadImageFile(fileName, true); }

using namespace gvr_host::detail;

extern "C" {

// The buffer comes from malloc to match the free in UnloadImage. Colors are stored as whole
// structs under the RGBA8 label, so this relies on Color being four bytes in the order r, g, b, a.
Image GenImageColor(int width, int height, Color color) {
    if (!validSize(width, height)) return Image{nullptr, 0, 0, 0, 0};
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* data = static_cast<Color*>(std::malloc(count * sizeof(Color)));
    if (!data) return Image{nullptr, 0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) data[i] = color;
    return Image{data, width, height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
}

Image LoadImage(const char* fileName) { return loadImageFile(fileName, false); }

// Freeing null does nothing, so the empty image of a failed load may be passed in. The struct
// arrives by value: the caller's copy still holds the old pointer and must not be used again.
void UnloadImage(Image image) { std::free(image.data); }

bool ExportImage(Image image, const char* fileName) {
    // The byte count serves twice, as the test for a supported format and as the channel count stb
    // expects.
    const int comp = bytesPerPixel(image.format);
    if (!fileName || !image.data || comp == 0 || !validSize(image.width, image.height)) return false;
    const std::string ext = lowerExtension(fileName);
    int written = 0;
    if (ext == ".png") {
        // The last argument is the row stride in bytes, e.g. 100 * 3 = 300 for a 100 pixel wide
        // RGB image.
        written = stbi_write_png(fileName, image.width, image.height, comp, image.data,
                                 image.width * comp);
    } else if (ext == ".jpg" || ext == ".jpeg") {
        // 90 is the JPEG quality on stb's scale of 1 to 100. JPEG has no alpha, so that channel is
        // lost.
        written = stbi_write_jpg(fileName, image.width, image.height, comp, image.data, 90);
    } else {
        std::fprintf(stderr, "WARNING: IMAGE: Export image format not supported: %s\n", fileName);
        return false;
    }
    if (!written) std::fprintf(stderr, "WARNING: IMAGE: Failed to export image: %s\n", fileName);
    return written != 0;
}

Texture2D LoadTextureFromImage(Image image) {
    RenderBackend* r = renderer();
    if (!r || !image.data || bytesPerPixel(image.format) == 0 ||
        !validSize(image.width, image.height)) {
        std::fprintf(stderr, "WARNING: TEXTURE: Failed to load texture\n");
        return Texture2D{0, 0, 0, 0, 0};
    }
    const std::vector<unsigned char> rgba = toRgba(image.data, image.width, image.height, image.format);
    const unsigned int id = r->createTexture(image.width, image.height, rgba.data());
    if (id == 0) {
        std::fprintf(stderr, "WARNING: TEXTURE: Failed to load texture\n");
        return Texture2D{0, 0, 0, 0, 0};
    }
    // The source format is kept although the renderer received RGBA8: UpdateTexture uses it to
    // interpret the pixels it is given later.
    return Texture2D{id, image.width, image.height, 1, image.format};
}

// Looks at the struct's fields only; the renderer is not asked whether the id still exists.
bool IsTextureValid(Texture2D texture) {
    return texture.id > 0 && texture.width > 0 && texture.height > 0 && texture.format > 0 &&
           texture.mipmaps > 0;
}

// Replaces the whole picture. `pixels` must hold width * height pixels in texture.format, and a
// call that cannot be carried out returns without a warning.
void UpdateTexture(Texture2D texture, const void* pixels) {
    RenderBackend* r = renderer();
    if (!r || !pixels || !r->hasTexture(texture.id) || bytesPerPixel(texture.format) == 0 ||
        !validSize(texture.width, texture.height))
        return;
    const std::vector<unsigned char> rgba = toRgba(pixels, texture.width, texture.height, texture.format);
    r->updateTexture(texture.id, texture.width, texture.height, rgba.data());
}

void UnloadTexture(Texture2D texture) {
    if (RenderBackend* r = renderer()) r->deleteTexture(texture.id);
}

void DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin,
                    float rotation, Color tint) {
    // Id 0 is what a failed load returns, and the size check keeps the divisions below away from
    // zero.
    if (texture.id == 0 || texture.width <= 0 || texture.height <= 0) return;
    const float tw = static_cast<float>(texture.width);
    const float th = static_cast<float>(texture.height);
    // A negative source extent reads the same span backwards (a mirrored picture).
    float u0 = source.x / tw, u1 = (source.x + source.width) / tw;
    // For a 64 wide texture with source.x 0 and width -64, u0 becomes 64 / 64 = 1 and u1 becomes
    // 0, so the left edge shows the right side of the picture.
    if (source.width < 0) {
        u0 = (source.x - source.width) / tw;
        u1 = source.x / tw;
    }
    float v0 = source.y / th, v1 = (source.y + source.height) / th;
    if (source.height < 0) {
        v0 = (source.y - source.height) / th;
        v1 = source.y / th;
    }
    // Corners relative to the origin point, rotated about it (degrees), placed at dest.x/dest.y.
    const float left = -origin.x, top = -origin.y;
    // With dest {100, 50, 40, 20} and origin {20, 10} the corners run from -20 to 20 and from -10
    // to 10, which centres the picture on (100, 50).
    const float right = left + dest.width, bottom = top + dest.height;
    float cs = 1.0f, sn = 0.0f;
    if (rotation != 0.0f) {
        const float rad = rotation * 3.14159265358979f / 180.0f;
        cs = std::cos(rad);
        sn = std::sin(rad);
    }
    // The texture coordinate has to be set first, because rlVertex2f copies the current one into
    // the vertex. As y grows downwards, a positive angle turns clockwise: at 90 degrees the offset
    // (10, 0) becomes (0, 10).
    auto corner = [&](float x, float y, float u, float v) {
        rlTexCoord2f(u, v);
        rlVertex2f(dest.x + x * cs - y * sn, dest.y + x * sn + y * cs);
    };
    rlSetTexture(texture.id);
    rlBegin(RL_QUADS);
    rlColor4ub(tint.r, tint.g, tint.b, tint.a);
    // The corners go counter-clockwise on screen, top left first. The reverse order would give
    // both triangles a positive area in isBackFacing, and the quad would be culled.
    corner(left, top, u0, v0);
    corner(left, bottom, u0, v1);
    corner(right, bottom, u1, v1);
    corner(right, top, u1, v0);
    rlEnd();
    // Goes back to the default white texture, so that shapes drawn next without a texture of their
    // own do not sample this one.
    rlSetTexture(0);
}

}  // extern "C"
