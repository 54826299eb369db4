// The GS tab's name tables, line and cell texts, the log filter and the Memory tab's lines.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <sstream>

#include "panel/panel_views.h"
#include "panel_gs_fixture.h"
#include "runtime/ps2_memory.h"
#include "stubs/stub_convention.h"

namespace {

// Calls the functions that make the tabs' texts directly, without drawing a frame, and compares
// their results with exact strings, so that number base, digit count and spacing are all pinned
// down. The GS tests take their input from sampleSnapshot and sampleHistory, so a value changed in
// the fixture has to be changed in the expected strings here as well. The log and memory tests
// bring their own data; the address check also needs an initialised PS2Memory, whose pointers it
// compares.
TEST(GsNameTables, ValuesAndTheQuestionMarkOutsideEachTable) {
    struct Case {
        // The four lookups share this signature, so a single array can hold the cases of all the
        // tables.
        const char* (*lookup)(uint32_t);
        uint32_t value;
        const char* name;
    };
    // Next to known names the cases take the first value past a table (7, 5 and 4), gaps between
    // register numbers such as 0x0A and 0x3D, and the largest byte, which must give the question
    // mark too.
    const Case cases[] = {
        {gsPrimTypeName, 0, "POINT"},   {gsPrimTypeName, 2, "LINE_STRIP"}, {gsPrimTypeName, 5, "TRI_FAN"},
        {gsPrimTypeName, 6, "SPRITE"},  {gsPrimTypeName, 7, "?"},          {gsPrimTypeName, 255, "?"},
        {gsHistoryKindName, 0, "GIF"},  {gsHistoryKindName, 3, "XFER"},    {gsHistoryKindName, 4, "PRESENT"},
        {gsHistoryKindName, 5, "?"},    {gifFlgName, 0, "PACKED"},         {gifFlgName, 3, "DISABLED"},
        {gifFlgName, 4, "?"},           {gsRegisterName, 0x00, "PRIM"},    {gsRegisterName, 0x0A, "?"},
        {gsRegisterName, 0x0D, "XYZ3"}, {gsRegisterName, 0x1C, "TEXCLUT"}, {gsRegisterName, 0x3B, "TEXA"},
        {gsRegisterName, 0x3D, "?"},    {gsRegisterName, 0x4A, "FBA_1"},   {gsRegisterName, 0x53, "TRXDIR"},
        {gsRegisterName, 0x54, "HWREG"}, {gsRegisterName, 0x55, "?"},      {gsRegisterName, 0x62, "LABEL"},
        {gsRegisterName, 0x63, "?"},    {gsRegisterName, 0xFF, "?"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.lookup(c.value), c.name) << c.value;
}

TEST(GsTabTexts, RegisterWordsDrawStateAndContextLines) {
    GsPrivilegedBlock block;
    // Values at the start, inside and at the end of the block show that the words come out in the
    // order of the row table.
    block.pmode = 0x0000000100000002ull;
    block.csr = 0x1234;
    block.siglblid = 7;
    const auto words = readGsPrivilegedWords(block);
    EXPECT_EQ(words[0], 0x0000000100000002ull);
    EXPECT_EQ(words[7], 0x1234u);
    EXPECT_EQ(words[10], 7u);
    EXPECT_STREQ(gsPrivilegedRows[10].label, "SIGLBLID");
    // Words and rows are matched by index alone: CSR is word 7, so row 7 must carry its address.
    // Reordering one without the other would put values beside the wrong labels.
    EXPECT_EQ(gsPrivilegedRows[7].address, 0x12001000u);

    const GsDebugSnapshot s = sampleSnapshot();
    const auto lines = gsDrawStateLines(s);
    // The sample's PRIM type is 7, one past the table, and so prints as a question mark.
    EXPECT_EQ(lines[0], "PRIM type=? iip=1 tme=1 fge=0 abe=1 aa1=0 fst=1 ctxt=1 fix=0");
    EXPECT_EQ(lines[1], "TEXA ta0=0x80 aem=1 ta1=0x00 | TEXCLUT cbw=4 cou=2 cov=300");
    // Block pointers are printed in decimal and formats in hexadecimal: sbp 0x1A00 gives 6656 and
    // dbp 0x2000 gives 8192.
    EXPECT_EQ(lines[2], "BITBLT sbp=6656 sbw=10 spsm=0x13 dbp=8192 dbw=4 dpsm=0x02");
    EXPECT_EQ(lines[3], "TRXPOS ss=(1,2) ds=(3,4) dir=1 | TRXREG 64x32 TRXDIR=0 copied=1024/2048 at=(5,6)");
    // The pending count of 123456789012 does not fit in 32 bits, so a narrower conversion on the
    // way to the text would show here.
    EXPECT_EQ(lines[4], "Host presentation: has=1 size=640x448 displayFbp=256 sourceFbp=1792 preferred=1 "
                        "lastDisplayBaseBytes=0x00000000 localToHostPending=123456789012");
    EXPECT_EQ(lines[5], "Preferred source: has=1 frame fbp=1792 fbw=10 psm=0x00 destFbp=256");

    const GsContextLines c = gsContextLines(s.contexts[0]);
    EXPECT_EQ(c.fields[0], "FRAME fbp=256 fbw=10 psm=0x02 fbmsk=0xFF000000");
    EXPECT_EQ(c.fields[1], "ZBUF  zbp=384 psm=0x31 zmask=1");
    EXPECT_EQ(c.fields[2], "SCISSOR x=0..639 y=0..447");
    EXPECT_EQ(c.fields[3], "TEX0 tbp0=12288 tbw=4 psm=0x14 tw=10 th=7 tcc=1 tfx=0 cbp=16320 cpsm=0x00 csm=0 csa=0 cld=1");
    EXPECT_EQ(c.fields[4], "XYOFFSET ofx=27648 ofy=28160");
    EXPECT_EQ(c.test, "TEST: 0x000000000005000D");
    // 0x5000D taken apart: bit 0 gives ATE=1, bits 1 to 3 give ATST=6, bit 16 gives ZTE=1 and bits
    // 17 and 18 give ZTST=2; the fields between them are zero.
    EXPECT_EQ(c.testFields, "ATE=1 ATST=6 AREF=0x00 AFAIL=0 DATE=0 DATM=0 ZTE=1 ZTST=2");
    // The value needs 40 bits, so it also shows that the upper half of the word is kept.
    EXPECT_EQ(c.words[0], "ALPHA: 0x0000008000000044");
    EXPECT_EQ(c.words[3], "FBA: 0x0000000000000000");
    // The 40 characters end just before the value of tcc, so the check covers the fields up to th,
    // among them the two the sample sets for this context.
    EXPECT_EQ(gsContextLines(s.contexts[1]).fields[3].substr(0, 40), "TEX0 tbp0=0 tbw=0 psm=0x00 tw=8 th=7 tcc");
}

TEST(GsHistoryCells, EachKindFillsItsColumnsAndDashesTheOthers) {
    const auto rows = sampleHistory();
    using Cells = std::array<std::string, kGsHistoryColumns>;
    const Cells gif = gsHistoryCells(rows[0]);
    // The texture size comes from exponents: tw=8 and th=7 give 256x128. Columns 11 to 13 belong
    // to draws and 15 to presents, so a GIF row has dashes there.
    EXPECT_EQ(gif, (Cells{"1", "0", "1000", "GIF", "POINT", "0", "256/10/0x00", "384/0x30 m=0",
                          "ATE=1 ATST=6 AREF=00 AFAIL=0 ZTE=1 ZTST=2", "0x0000000000000044",
                          "tbp=12288 psm=0x14 256x128 cbp=16320 cpsm=0x00", "-", "-", "-",
                          "PACKED nloop=1 nreg=16 size=64", "-"}));
    EXPECT_EQ(gsHistoryCells(rows[1])[14], "TEXA(0x3B)=0x0000000000000080");
    // Register 0x0A has no name in the table; the number beside the question mark still tells
    // which one was written.
    EXPECT_EQ(gsHistoryCells(rows[2])[14], "?(0x0A)=0x0000000000000000");
    const Cells draw = gsHistoryCells(rows[3]);
    EXPECT_EQ(draw[4], "SPRITE");
    // Coordinates are rounded to one decimal, so 0.0625 becomes 0.1. The sample's yMin is larger
    // than its yMax, and the two are printed as stored, without sorting.
    EXPECT_EQ(draw[11], "0.0..320.0 / 12.5..0.1");
    EXPECT_EQ(draw[12], "0..16777215");
    EXPECT_EQ(draw[13], "0..128");
    EXPECT_EQ(draw[14], "-");
    EXPECT_EQ(gsHistoryCells(rows[4])[14], "TRXDIR=0 64x32 pix=2048 sbp=0 dbp=8192");
    const Cells present = gsHistoryCells(rows[6]);
    EXPECT_EQ(present[15], "640x448 display=256 source=1792 pref=1");
    EXPECT_EQ(present[11], "-");
    const Cells unknown = gsHistoryCells(rows[7]);
    // A kind outside the table still gives a full row: a question mark for the kind and dashes in
    // the detail columns.
    EXPECT_EQ(unknown[3], "?");
    EXPECT_EQ(unknown[14], "-");
    EXPECT_EQ(unknown[15], "-");
    EXPECT_EQ(gsHistoryCells(rows[5])[4], "?");  // PRIM type 9
}

TEST(LogFilter, TermsExclusionsCaseAndTheLineCopy) {
    // The last text is built with its length of 5, so the NUL and the "vif" behind it are really
    // stored. A plain literal would end at the "x".
    const std::vector<EngineLogEntry> entries = {{7, "abc"}, {8, "VIF1 kick\n"}, {9, "gs draw"},
                                                 {10, std::string("x\0vif", 5)}};
    struct Case {
        const char* filter;
        const char* oldestFirst;
        const char* newestFirst;
    };
    // Commas separate alternatives, a leading minus excludes, and letter case is ignored. Entry 10
    // passes "-vif" because its "vif" lies behind the NUL, where matching does not reach.
    const Case cases[] = {
        {"", "7\tabc\n8\tVIF1 kick\n9\tgs draw\n10\tx\n", "10\tx\n9\tgs draw\n8\tVIF1 kick\n7\tabc\n"},
        {"vif", "8\tVIF1 kick\n", "8\tVIF1 kick\n"},  // after a NUL nothing matches
        {"-vif", "7\tabc\n9\tgs draw\n10\tx\n", "10\tx\n9\tgs draw\n7\tabc\n"},
        {"abc,draw", "7\tabc\n9\tgs draw\n", "9\tgs draw\n7\tabc\n"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        ImGuiTextFilter filter(c.filter);
        // The text is written as stored: a NUL and what follows it reach the copy.
        std::string oldest = logCopyText(entries, filter, false);
        std::string newest = logCopyText(entries, filter, true);
        for (std::string* t : {&oldest, &newest}) {
            // Removes the NUL and the three letters after it, four characters in all, since the
            // expected literals cannot hold them. Results without entry 10 have no NUL and stay as
            // they are.
            const size_t nul = t->find('\0');
            if (nul != std::string::npos) t->erase(nul, 4);
        }
        EXPECT_EQ(oldest, c.oldestFirst) << c.filter;
        EXPECT_EQ(newest, c.newestFirst) << c.filter;
    }
}

TEST(MemoryTab, LineTextsAndWhichAddressesAreRead) {
    uint8_t bytes[16] = {0x41, 0x20, 0x7E, 0x7F, 0x80, 0x00, 0x30, 0x31, 0xFF, 0x61, 0x7A, 0x5B, 0x5D, 0x7C, 0x0A, 0x09};
    // Sixteen bytes take three characters each, two digits and a space, plus the terminator: 49.
    // The text column needs 16 + 1.
    char hex[49];
    char text[17];
    formatMemoryLine(bytes, hex, text);
    EXPECT_STREQ(hex, "41 20 7E 7F 80 00 30 31 FF 61 7A 5B 5D 7C 0A 09 ");
    // Bytes from 0x20 to 0x7E stand for themselves and the rest become dots, newline and tab
    // included, so a line never breaks.
    EXPECT_STREQ(text, "A ~...01.az[]|..");

    struct Range {
        uint32_t bytes;
        uint32_t stored;
    };
    // Sizes are held between 16 and 4096 but not rounded to whole lines: 20 stays 20.
    for (const Range r : {Range{0, 16}, Range{5, 16}, Range{16, 16}, Range{20, 20}, Range{4096, 4096}, Range{10000, 4096}})
        EXPECT_EQ(clampMemoryBytes(r.bytes), r.stored) << r.bytes;

    PS2Memory memory;
    ASSERT_TRUE(memory.initialize());
    uint8_t* ram = memory.getRDRAM();
    struct Case {
        uint32_t address;
        const uint8_t* host;
    };
    // RAM is reached at the same offset through its mirrors at 0x20000000, 0x80000000 and
    // 0xA0000000. 0x01FFFFF0 and 0x70003FF0 are the last full lines of the 32 MB RAM and the 16 KB
    // scratchpad. The I/O and GS register ranges give null, so viewing them reads no register.
    const Case cases[] = {
        {0x00100000, ram + 0x100000},           {0x20100000, ram + 0x100000}, {0x80100000, ram + 0x100000},
        {0xA0100000, ram + 0x100000},           {0x01FFFFF0, ram + 0x1FFFFF0},
        {0x70000000, memory.getScratchpad()},   {0x70003FF0, memory.getScratchpad() + 0x3FF0},
        {0x10000000, nullptr},                  {0x1000A000, nullptr},        {0x12000000, nullptr},
        {0x11000000, nullptr},                  {0xBFC00000, nullptr},        {0xB2000000, nullptr},
        {0x40000000, ram},                      {0xFFFFFFF0, nullptr},  // bit 30 set: the start of RAM
    };
    // Comparing pointers shows which host bytes a line would use without depending on what they
    // contain.
    for (const Case& c : cases) EXPECT_EQ(memoryLineBytes(ram, c.address), c.host) << std::hex << c.address;
    // Without RAM even an ordinary address gives null, which the tab draws as an invalid line.
    EXPECT_EQ(memoryLineBytes(nullptr, 0x00100000), nullptr);
}

}  // namespace
