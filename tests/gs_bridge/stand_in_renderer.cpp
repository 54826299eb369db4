// A stand-in GS renderer library for the bridge's tests: it exports the renderer's functions,
// records what it receives (one line per call, into the file named by GVR_TEST_GS_RECORD) and
// answers grabs with a known 64x48 picture. Built without GVR_STAND_IN_VSYNC it lacks a required
// export.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The caller writes registers straight into this block through the pointer from gvrgs_regs;
// gvrgs_vsync reads them back from it.
uint8_t registers[0x1100];
uint64_t vsyncs = 0;
uint32_t wideNow = 0;

// Opens, appends and closes on every call, so each line is in the file once the call returns,
// however the process ends. Without the variable nothing is recorded. The format may use up to two
// values, both unsigned long long.
void record(const char* format, unsigned long long a = 0, unsigned long long b = 0) {
    const char* path = std::getenv("GVR_TEST_GS_RECORD");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, format, a, b);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t gvrgs_open(void* parent, float upscale, int32_t renderer) {
    // The parent is recorded as 1 or 0 because its address would differ between runs; the upscale
    // is written in whole tenths, 1.5 as 15.
    record("open parent=%llu upscale*10=%llu", parent ? 1ull : 0ull, static_cast<unsigned long long>(upscale * 10));
    record("renderer %llu", static_cast<unsigned long long>(renderer));
    // The variable's presence alone makes the open fail, whatever its value.
    return std::getenv("GVR_TEST_GS_OPEN_FAILS") ? 0 : 1;
}

__attribute__((visibility("default"))) uint8_t* gvrgs_regs() { return registers; }

__attribute__((visibility("default"))) void gvrgs_gif(const void* packet, uint32_t quadwords) {
    uint64_t first[2] = {0, 0};
    // Reads 16 bytes whatever the count says, so a packet must hold at least one quadword.
    std::memcpy(first, packet, 16);
    record("gif %llu tag=%llx", quadwords, first[0]);
}

#ifdef GVR_STAND_IN_VSYNC
__attribute__((visibility("default"))) void gvrgs_vsync(uint32_t field) {
    ++vsyncs;
    uint64_t pmode = 0, smode1 = 0;
    std::memcpy(&pmode, registers, 8);
    // Offset 0x10 is where the bridge's values[1] arrives.
    std::memcpy(&smode1, registers + 0x10, 8);
    record("vsync field=%llu pmode=%llx", field, pmode);
    record("smode1=%llx", smode1);
}
#endif

__attribute__((visibility("default"))) void gvrgs_close(int32_t how) { record("close %llu", static_cast<unsigned long long>(how)); }
// Each vsync counts as one frame shown.
__attribute__((visibility("default"))) uint64_t gvrgs_frames_shown() { return vsyncs; }

__attribute__((visibility("default"))) uint64_t gvrgs_grab(uint64_t last, void* buffer, uint32_t size, uint32_t* w,
                                                          uint32_t* h) {
    // With the variable set, only the reported width changes: the picture written is still 64
    // pixels wide.
    const uint32_t width = std::getenv("GVR_TEST_GS_HUGE_GRAB") ? 1024 : 64, height = 48;
    // The picture needs 12,288 bytes; with a smaller buffer the answer is 0 and the width and
    // height stay untouched.
    if (uint64_t{64} * height * 4 > size) return 0;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // Pixel (10, 3) starts at byte 808 and holds 40, 15, 0x80, 0xFF, so position can be
            // told from colour.
            uint8_t* px = p + (y * 64 + x) * 4;
            px[0] = static_cast<uint8_t>(x * 4);
            px[1] = static_cast<uint8_t>(y * 5);
            px[2] = 0x80;
            px[3] = 0xFF;
        }
    *w = width;
    *h = height;
    return last + 1;
}

__attribute__((visibility("default"))) void gvrgs_wide(uint32_t wide) {
    wideNow = wide;
    record("wide %llu", wide);
}

__attribute__((visibility("default"))) int32_t gvrgs_wireframe(uint32_t on) {
    record("wireframe %llu", on);
    return 1;
}

__attribute__((visibility("default"))) int64_t gvrgs_pace(uint32_t period) {
    // Only this period gets an answer, so a caller can tell a forwarded call from a refused one.
    return period == 20000 ? 20000000 : 0;
}

}  // extern "C"
