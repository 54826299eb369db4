// Display read-back: the circuit sizes, 32- and 16-bit frames, the merge circuit, interlaced
// fields, the FBP 0 fallback and GVR_FOTO_FBP.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gs/cpu_backend.h"

namespace {

// Plants single pixels in zeroed local memory with writePixel, reads them back with readDisplay
// and compares the returned bytes. The two packing helpers fill the DISPFB and DISPLAY values of a
// DisplayRequest, and a Display owns the memory and the back end that reads it. FBP here counts in
// units 32 times as large as the base that writePixel takes, so a frame shown at 0x10 is planted
// at 0x10 * 32.
uint64_t dispfb(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t dbx = 0, uint32_t dby = 0) {
    return fbp | uint64_t{fbw} << 9 | uint64_t{psm} << 15 | uint64_t{dbx} << 32 | uint64_t{dby} << 43;
}
// DW, DH and MAGH are stored one less than they mean: display(1279, 447, 1) is (1279 + 1) / (1 +
// 1) = 640 wide and 448 high.
uint64_t display(uint32_t dw, uint32_t dh, uint32_t magh = 0) {
    return uint64_t{magh} << 23 | uint64_t{dw} << 32 | uint64_t{dh} << 44;
}

// The back end works on a raw pointer into memory, so memory is declared first and therefore
// destroyed last.
struct Display {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kGsMemoryBytes, 0);
    std::unique_ptr<GSCpuBackend> gs = std::make_unique<GSCpuBackend>();
    Display() { gs->attachMemory(memory.data(), kGsMemoryBytes); }
    // Rows lie kDisplayStride bytes apart whatever width the frame reports. The pointer goes into
    // f.pixels, so the frame must not be empty and the pointer dies when f is reassigned.
    const uint8_t* at(const DisplayFrame& f, uint32_t x, uint32_t y) { return &f.pixels[y * kDisplayStride + x * 4]; }
};

TEST(DisplayReadBack, CircuitSizeFromTheDisplayRegister) {
    // DW 2559 with MAGH 3 is 2560 / 4 = 640. The small sizes are replaced: DW 126 gives 127 / 2 =
    // 63 but is reported as 640, and DH 62 gives 63 but is reported as 448. DH 223, which is 224
    // lines, also comes out as 448.
    struct Case {
        uint64_t display;
        uint32_t w, h;
    } cases[] = {{display(1279, 447, 1), 640, 448}, {display(1279, 447, 3), 320, 448}, {display(1279, 62, 1), 640, 448},
                 {display(2559, 511, 3), 640, 512}, {display(126, 223, 1), 640, 448}};
    for (const Case& c : cases) {
        Display d;
        DisplayRequest q;
        q.pmode = 1;
        q.dispfb1 = dispfb(0x10, 10, 0);
        q.display1 = c.display;
        const DisplayFrame f = d.gs->readDisplay(&q);
        EXPECT_EQ(f.width, c.w);
        EXPECT_EQ(f.height, c.h);
        // The buffer has its full size for small pictures too, which is what lets at() use a fixed
        // stride.
        EXPECT_EQ(f.pixels.size(), size_t{kDisplayStride} * kDisplayMaxRows);
    }
    Display d;
    // PMODE keeps its default, so a valid DISPFB1 alone must not produce a picture.
    DisplayRequest off;
    off.dispfb1 = dispfb(0x10, 10, 0);
    EXPECT_TRUE(d.gs->readDisplay(&off).pixels.empty());
}

TEST(DisplayReadBack, ThirtyTwoAndSixteenBitFramesBecomeOpaqueRgba) {
    Display d;
    // Red is the lowest byte: 0x11223344 reads back as 0x44, 0x33, 0x22. The stored alpha 0x11 is
    // dropped for 255.
    d.gs->writePixel(0x00, 0x10 * 32, 10, 5, 6, 0x11223344);
    d.gs->writePixel(0x02, 0x40 * 32, 10, 2, 3, 0x8000 | 31 << 10 | 1 << 5 | 16);
    DisplayRequest q;
    q.pmode = 1;
    q.dispfb1 = dispfb(0x10, 10, 0x00);
    q.display1 = display(639, 447);
    DisplayFrame f = d.gs->readDisplay(&q);
    EXPECT_EQ(std::vector<uint8_t>(d.at(f, 5, 6), d.at(f, 5, 6) + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 255}));
    EXPECT_EQ(f.displayFbp, 0x10u);
    q.dispfb1 = dispfb(0x40, 10, 0x02);
    f = d.gs->readDisplay(&q);
    // Five bits widen to eight by repeating the top bits: red 16 becomes 16 << 3 | 16 >> 2 = 0x84,
    // green 1 becomes 8 and blue 31 becomes 0xFF.
    EXPECT_EQ(std::vector<uint8_t>(d.at(f, 2, 3), d.at(f, 2, 3) + 4), (std::vector<uint8_t>{0x84, 0x08, 0xFF, 255}));
    // The display offset DBX/DBY picks the rectangle read.
    q.dispfb1 = dispfb(0x10, 10, 0x00, 5, 6);
    f = d.gs->readDisplay(&q);
    EXPECT_EQ(d.at(f, 0, 0)[0], 0x44);
    q.dispfb1 = dispfb(0x10, 10, 0x13);  // PSMT8 is no display format
    EXPECT_TRUE(d.gs->readDisplay(&q).pixels.empty());
}

TEST(DisplayReadBack, TheMergeCircuitBlendsCircuitOneOverTwoAndTheBackground) {
    Display d;
    d.gs->writePixel(0x00, 0x10 * 32, 10, 0, 0, 0x40C80000);  // circuit 1: R 0 G 0 B 200, A 0x40
    d.gs->writePixel(0x00, 0x40 * 32, 10, 0, 0, 0x00000064);  // circuit 2: R 100
    DisplayRequest q;
    // Bits 0 and 1 switch on both circuits and ALP is 0x80. MMOD and SLBG are still 0, so the
    // factor comes from the alpha of circuit 1 and the lower layer is circuit 2.
    q.pmode = 1 | 2 | uint64_t{0x80} << 8;
    q.dispfb1 = dispfb(0x10, 10, 0);
    q.dispfb2 = dispfb(0x40, 10, 0);
    q.display1 = display(639, 447);
    q.display2 = display(639, 447);
    q.bgcolor = 0x00000A00;
    DisplayFrame f = d.gs->readDisplay(&q);
    // k = min(2 x 0x40, 255) = 128: out + (c1 - out) x 128 / 255, truncated.
    EXPECT_EQ(d.at(f, 0, 0)[0], 100 + (0 - 100) * 128 / 255);
    // Division truncates toward zero, so red is 100 - 50 = 50 and blue is 100.
    EXPECT_EQ(d.at(f, 0, 0)[2], 0 + (200 - 0) * 128 / 255);
    EXPECT_EQ(d.at(f, 0, 0)[3], 255);
    // MMOD: the factor is ALP; SLBG: the background instead of circuit 2.
    q.pmode |= 1 << 5 | 1 << 7;
    f = d.gs->readDisplay(&q);
    // Green is 10 - 5 = 5. Red drops to 0 because the 100 of circuit 2 no longer takes part.
    EXPECT_EQ(d.at(f, 0, 0)[1], 0x0A + (0 - 0x0A) * 0x80 / 255);
    EXPECT_EQ(d.at(f, 0, 0)[0], 0);
}

TEST(DisplayReadBack, InterlacedFieldsRepeatTheRowsOfTheCurrentField) {
    Display d;
    // Row y holds y + 1 in red, so a value read back names its source row: 2 means row 1.
    for (uint32_t y = 0; y < 8; ++y) d.gs->writePixel(0x00, 0x10 * 32, 10, 0, y, y + 1);
    DisplayRequest q;
    q.pmode = 1;
    q.dispfb1 = dispfb(0x10, 10, 0);
    q.display1 = display(639, 447);
    q.smode2 = 1 | 2;  // field mode: half the rows, each doubled
    DisplayFrame f = d.gs->readDisplay(&q);
    EXPECT_EQ(d.at(f, 0, 2)[0], 2);
    EXPECT_EQ(d.at(f, 0, 3)[0], 2);
    // Both circuits, INT without FFMD: output rows 2i and 2i + 1 take row parity + 2i.
    q.pmode = 3 | uint64_t{0xFF} << 8 | 1 << 5;
    // Both circuits show the same frame, so the blend cannot change a colour and the value still
    // names the row.
    q.dispfb2 = q.dispfb1;
    q.display2 = q.display1;
    q.smode2 = 1;
    // Parity 1: output rows 0 and 1 take row 1, value 2, and output row 2 takes row 3, value 4.
    q.frameCounter = 1;
    f = d.gs->readDisplay(&q);
    EXPECT_EQ(d.at(f, 0, 0)[0], 2);
    EXPECT_EQ(d.at(f, 0, 1)[0], 2);
    EXPECT_EQ(d.at(f, 0, 2)[0], 4);
}

TEST(DisplayReadBack, BlackFrameAtZeroFallsBackToTheDrawingFrameAndTheOverrideIsRead) {
    Display d;
    d.gs->writePixel(0x00, 0x100 * 32, 10, 1, 1, 0x00FF0000);  // past the 140 pages of a frame at 0
    DisplayRequest q;
    q.pmode = 1;
    // Memory at FBP 0 is still zero, so this frame reads as black and the frame of context 1 is
    // used instead.
    q.dispfb1 = dispfb(0, 10, 0);
    q.display1 = display(639, 447);
    q.context1Frame.fbp = 0x100;
    q.context1Frame.fbw = 10;
    DisplayFrame f = d.gs->readDisplay(&q);
    EXPECT_EQ(f.sourceFbp, 0x100u);
    EXPECT_EQ(d.at(f, 1, 1)[2], 0xFF);
    // The value is hexadecimal without a prefix. It is read at the time of the call, since it
    // takes effect after an earlier read-back in the same process.
    setenv("GVR_FOTO_FBP", "A0", 1);
    d.gs->writePixel(0x00, 0xA0 * 32, 10, 0, 0, 0x000000FF);
    f = d.gs->readDisplay(&q);
    unsetenv("GVR_FOTO_FBP");
    EXPECT_EQ(f.displayFbp, 0xA0u);
    EXPECT_EQ(d.at(f, 0, 0)[0], 0xFF);
}

TEST(DisplayReadBack, ThePreferredSourceReplacesItsDestination) {
    Display d;
    // The base is 0x2000 without the factor 32, and frameFbp below uses the same unit, while
    // destFbp counts like DISPFB. The destination at 0x80 stays zero, so 0x77 can come from the
    // preferred source alone.
    d.gs->writePixel(0x00, 0x2000, 10, 0, 0, 0x00000077);
    DisplayRequest q;
    q.pmode = 1;
    q.dispfb1 = dispfb(0x80, 10, 0);
    q.display1 = display(639, 447);
    q.preferredSource.frameFbp = 0x2000;
    q.preferredSource.fbw = 10;
    q.preferredSource.destFbp = 0x80;
    q.hasPreferredSource = 1;
    const DisplayFrame f = d.gs->readDisplay(&q);
    EXPECT_EQ(f.usedPreferredSource, 1);
    EXPECT_EQ(f.sourceFbp, 0x2000u);
    EXPECT_EQ(d.at(f, 0, 0)[0], 0x77);
}

}  // namespace
