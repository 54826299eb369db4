// Writes the demo's disc files: TEX.BIN, a 16-colour CLUT (PSMCT32) followed by 32 x 32 texels
// of 4 bits, and CUBE.BIN, the cube's 36 vertices of three quadwords each: (s, t, 1, 0) as
// floats, (r, g, b, a) as integers, (x, y, z, 1) as floats. Little-endian, as the EE reads them.
//   make_demo_data <output folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void putFloat(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

std::vector<uint8_t> texture() {
    static const uint32_t colours[4] = {0x80F0F0F0u, 0x8020C0F0u, 0x80F04040u, 0x8040E040u};
    std::vector<uint8_t> out;
    for (int i = 0; i < 16; ++i) put32(out, colours[i & 3]);
    // A checkerboard of 8-texel squares set off by 4 texels, so that a face's centre lies inside
    // one: white squares and coloured ones by their place.
    auto colour = [](int x, int y) {
        const int sx = (x + 4) >> 3, sy = (y + 4) >> 3;
        return ((sx ^ sy) & 1) ? 0 : 1 + (sx + 3 * sy) % 3;
    };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; x += 2) out.push_back(static_cast<uint8_t>(colour(x, y) | colour(x + 1, y) << 4));
    return out;
}

std::vector<uint8_t> cube() {
    // Each face: its corners in order around it; the corners' colours give the Gouraud shading
    // (0x80 is full intensity), the texture covers each face once.
    static const int faces[6][4][3] = {
        {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}},
        {{1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}},
        {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}},
        {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
    };
    static const uint32_t shades[4] = {0x808080, 0x305880, 0x803828, 0x408040};
    static const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    static const int order[6] = {0, 1, 2, 0, 2, 3};
    std::vector<uint8_t> out;
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 6; ++k) {
            const int c = order[k];
            const uint32_t rgb = shades[(c + f) & 3];
            putFloat(out, st[c][0]);
            putFloat(out, st[c][1]);
            putFloat(out, 1.0f);
            put32(out, 0);
            put32(out, rgb & 0xFF);
            put32(out, (rgb >> 8) & 0xFF);
            put32(out, (rgb >> 16) & 0xFF);
            put32(out, 0x80);
            for (int i = 0; i < 3; ++i) putFloat(out, static_cast<float>(faces[f][c][i]));
            putFloat(out, 1.0f);
        }
    return out;
}

bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "make_demo_data: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_data <output folder>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return write(dir / "TEX.BIN", texture()) && write(dir / "CUBE.BIN", cube()) ? 0 : 1;
}
