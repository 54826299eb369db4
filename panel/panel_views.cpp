// The name tables, register tables and texts shared by the GS tab and its text dump.
#include "panel/panel_views.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/ps2_memory.h"

// Turns GS state into text without drawing or changing it. Name lookups and bit extraction feed
// two small formatting helpers: one returns strings for the register and draw-state lines, the
// other writes into a caller's fixed buffer for history cells. A history entry passes the row
// filter first, then its kind decides which columns hold values and which a dash. The tables of
// labels and addresses are matched to their values by position alone, so a table and the code that
// supplies its values must change together.
const char* const gsPrimTypeNames[7] = {"POINT", "LINE", "LINE_STRIP", "TRI", "TRI_STRIP", "TRI_FAN", "SPRITE"};
// Indexed directly by an entry's kind, so the order here has to follow the numeric values of the
// kHistory constants.
const char* const gsHistoryKindNames[5] = {"GIF", "REG", "DRAW", "XFER", "PRESENT"};
const char* const gifFlgNames[4] = {"PACKED", "REGLIST", "IMAGE", "DISABLED"};

// The argument is unsigned, so one comparison covers the whole range: 6 gives SPRITE, while 7,
// which a three-bit field can still hold, gives "?" instead of reading past the table.
const char* gsPrimTypeName(uint32_t type) { return type < 7 ? gsPrimTypeNames[type] : "?"; }
const char* gsHistoryKindName(uint32_t kind) { return kind < 5 ? gsHistoryKindNames[kind] : "?"; }
const char* gifFlgName(uint32_t flg) { return flg < 4 ? gifFlgNames[flg] : "?"; }

// The address space has gaps, so a switch is used rather than an indexed table; 0x0A, for example,
// falls to the default. The results are string literals, which callers may keep and pass straight
// to %s.
const char* gsRegisterName(uint32_t address) {
    switch (address) {
        case 0x00: return "PRIM";
        case 0x01: return "RGBAQ";
        case 0x02: return "ST";
        case 0x03: return "UV";
        case 0x04: return "XYZF2";
        case 0x05: return "XYZ2";
        case 0x06: return "TEX0_1";
        case 0x07: return "TEX0_2";
        case 0x08: return "CLAMP_1";
        case 0x09: return "CLAMP_2";
        case 0x0C: return "XYZF3";
        case 0x0D: return "XYZ3";
        case 0x14: return "TEX1_1";
        case 0x15: return "TEX1_2";
        case 0x16: return "TEX2_1";
        case 0x17: return "TEX2_2";
        case 0x18: return "XYOFFSET_1";
        case 0x19: return "XYOFFSET_2";
        case 0x1A: return "PRMODECONT";
        case 0x1B: return "PRMODE";
        case 0x1C: return "TEXCLUT";
        case 0x3B: return "TEXA";
        case 0x40: return "SCISSOR_1";
        case 0x41: return "SCISSOR_2";
        case 0x42: return "ALPHA_1";
        case 0x43: return "ALPHA_2";
        case 0x47: return "TEST_1";
        case 0x48: return "TEST_2";
        case 0x4A: return "FBA_1";
        case 0x4B: return "FBA_2";
        case 0x4C: return "FRAME_1";
        case 0x4D: return "FRAME_2";
        case 0x4E: return "ZBUF_1";
        case 0x4F: return "ZBUF_2";
        case 0x50: return "BITBLTBUF";
        case 0x51: return "TRXPOS";
        case 0x52: return "TRXREG";
        case 0x53: return "TRXDIR";
        case 0x54: return "HWREG";
        case 0x60: return "SIGNAL";
        case 0x61: return "FINISH";
        case 0x62: return "LABEL";
        default: return "?";
    }
}

// Row i here labels word i of readGsPrivilegedWords. Inserting or moving a row in only one of the
// two puts a value under the wrong name with no compile error.
const GsPrivilegedRow gsPrivilegedRows[kGsPrivilegedRowCount] = {
    {"PMODE", 0x12000000},    {"SMODE2", 0x12000020}, {"DISPFB1", 0x12000070}, {"DISPLAY1", 0x12000080},
    {"DISPFB2", 0x12000090},  {"DISPLAY2", 0x120000A0}, {"BGCOLOR", 0x120000E0}, {"CSR", 0x12001000},
    {"IMR", 0x12001010},      {"BUSDIR", 0x12001040}, {"SIGLBLID", 0x12001080},
};

// CSR is atomic and is loaded with relaxed order, which gives an untorn value but no ordering
// against the other registers. The eleven words may therefore come from slightly different
// moments.
std::array<uint64_t, kGsPrivilegedRowCount> readGsPrivilegedWords(const GsPrivilegedBlock& b) {
    return {loadGsRegister(b.pmode),   loadGsRegister(b.smode2),  loadGsRegister(b.dispfb1),
            loadGsRegister(b.display1), loadGsRegister(b.dispfb2), loadGsRegister(b.display2),
            loadGsRegister(b.bgcolor), b.csr.load(std::memory_order_relaxed), loadGsRegister(b.imr),
            loadGsRegister(b.busdir),  loadGsRegister(b.siglblid)};
}

namespace {

// The format string arrives as a plain pointer, so the compiler cannot check it against the
// arguments. Callers must match each specifier themselves, which is why integers go through u() or
// ull(), and must not pass a std::string.
template <typename... Args>
std::string format(const char* f, Args... args) {
    char buffer[512];
    // Output longer than 511 characters is cut, and the buffer is still terminated.
    std::snprintf(buffer, sizeof buffer, f, args...);
    return buffer;
}

unsigned u(uint32_t v) { return static_cast<unsigned>(v); }
// uint64_t can be unsigned long on a 64-bit platform, which is a different type from the one %llu
// expects, so the cast is needed even where the sizes agree.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
// Shifts the field down to bit 0 and masks it. The count must stay below 64, because shifting a
// 64-bit one by 64 is undefined.
unsigned long long bits(uint64_t word, unsigned low, unsigned count) {
    return static_cast<unsigned long long>((word >> low) & ((uint64_t{1} << count) - 1));
}
// 2 to the power of a stored texture size field (4 bits on the GS).
unsigned long long texSize(uint8_t log2) { return 1ull << (log2 & 63); }

}  // namespace

// Each line has a fixed place in the returned array. The raw field values are printed as stored,
// with pixel formats in hexadecimal and base pointers and widths in decimal.
std::array<std::string, 6> gsDrawStateLines(const GsDebugSnapshot& s) {
    const PrimAttributes& p = s.prim;
    const TransferRegisters& t = s.transfer;
    const PreferredSource& ps = s.preferredSource;
    return {
        format("PRIM type=%s iip=%u tme=%u fge=%u abe=%u aa1=%u fst=%u ctxt=%u fix=%u", gsPrimTypeName(p.type),
               u(p.iip), u(p.tme), u(p.fge), u(p.abe), u(p.aa1), u(p.fst), u(p.ctxt), u(p.fix)),
        format("TEXA ta0=0x%02X aem=%u ta1=0x%02X | TEXCLUT cbw=%u cou=%u cov=%u", u(s.ta0), u(s.aem), u(s.ta1),
               u(s.cbw), u(s.cou), u(s.cov)),
        format("BITBLT sbp=%u sbw=%u spsm=0x%02X dbp=%u dbw=%u dpsm=0x%02X", u(t.sbp), u(t.sbw), u(t.spsm),
               u(t.dbp), u(t.dbw), u(t.dpsm)),
        format("TRXPOS ss=(%u,%u) ds=(%u,%u) dir=%u | TRXREG %ux%u TRXDIR=%u copied=%u/%u at=(%u,%u)", u(t.ssax),
               u(t.ssay), u(t.dsax), u(t.dsay), u(t.dir), u(t.rrw), u(t.rrh), u(s.transferState), u(s.donePixels),
               u(s.totalPixels), u(s.transferX), u(s.transferY)),
        // The last display base is never set: the GS state keeps no such value, so it reads 0.
        format("Host presentation: has=%u size=%ux%u displayFbp=%u sourceFbp=%u preferred=%u "
               "lastDisplayBaseBytes=0x%08X localToHostPending=%zu",
               u(s.latestFrameValid), u(s.frameWidth), u(s.frameHeight), u(s.displayFbp), u(s.sourceFbp),
               u(s.usedPreferredSource), 0u, static_cast<size_t>(s.bytesLeftToRead)),
        format("Preferred source: has=%u frame fbp=%u fbw=%u psm=0x%02X destFbp=%u", u(ps.has), u(ps.frameFbp),
               u(ps.fbw), u(ps.psm), u(ps.destFbp)),
    };
}

// Serves either drawing context, so its labels carry no _1 or _2 suffix; the caller has to say
// which context the lines belong to.
GsContextLines gsContextLines(const DrawContext& c) {
    const Tex0Fields& t = c.tex0;
    GsContextLines l;
    l.fields = {
        format("FRAME fbp=%u fbw=%u psm=0x%02X fbmsk=0x%08X", u(c.fbp), u(c.fbw), u(c.fpsm), u(c.fbmsk)),
        format("ZBUF  zbp=%u psm=0x%02X zmask=%u", u(c.zbp), u(c.zpsm), u(c.zmsk)),
        format("SCISSOR x=%u..%u y=%u..%u", u(c.scax0), u(c.scax1), u(c.scay0), u(c.scay1)),
        format("TEX0 tbp0=%u tbw=%u psm=0x%02X tw=%u th=%u tcc=%u tfx=%u cbp=%u cpsm=0x%02X csm=%u csa=%u cld=%u",
               u(t.tbp0), u(t.tbw), u(t.tpsm), u(t.tw), u(t.th), u(t.tcc), u(t.tfx), u(t.cbp), u(t.cpsm), u(t.csm),
               u(t.csa), u(t.cld)),
        format("XYOFFSET ofx=%u ofy=%u", u(c.ofx), u(c.ofy)),
    };
    l.test = format("%s: 0x%016llX", "TEST", ull(c.test));
    // For the word 0x5000D this gives ATE=1, ATST=6, AREF=0x00, AFAIL=0, DATE=0, DATM=0, ZTE=1 and
    // ZTST=2: the low digit D holds ATE and ATST, and bits 16 and 18 give the two depth fields.
    l.testFields = format("ATE=%llu ATST=%llu AREF=0x%02llX AFAIL=%llu DATE=%llu DATM=%llu ZTE=%llu ZTST=%llu",
                          bits(c.test, 0, 1), bits(c.test, 1, 3), bits(c.test, 4, 8), bits(c.test, 12, 2),
                          bits(c.test, 14, 1), bits(c.test, 15, 1), bits(c.test, 16, 1), bits(c.test, 17, 2));
    l.words = {format("%s: 0x%016llX", "ALPHA", ull(c.alpha)), format("%s: 0x%016llX", "TEX1", ull(c.tex1)),
               format("%s: 0x%016llX", "CLAMP", ull(c.clamp)), format("%s: 0x%016llX", "FBA", ull(c.fba))};
    return l;
}


// The two options combine, so with both set a row must be a draw and belong to the latest frame.
// With both clear every entry passes and latestFrame is not looked at.
bool gsHistoryRowShown(const GsHistoryEntry& e, uint32_t latestFrame, bool currentFrameOnly, bool drawsOnly) {
    if (currentFrameOnly && e.frameIndex != latestFrame) return false;
    if (drawsOnly && e.kind != kHistoryDraw) return false;
    return true;
}

namespace {
// snprintf into a cell, its format checked against its arguments at every call.
[[gnu::format(printf, 2, 3)]] void formatCell(char (&out)[kGsHistoryCellSize], const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Because out is a reference to an array, sizeof gives the full cell size of 160, not a
    // pointer's size; longer text is cut to 159 characters and a terminator.
    std::vsnprintf(out, sizeof out, format, args);
    va_end(args);
}
}  // namespace

// Every path leaves a terminated string in out, so a caller can reuse one buffer for successive
// cells. Columns 0 to 10 are filled for every kind of entry; from 11 on, the kind decides.
void formatGsHistoryCell(const GsHistoryEntry& e, size_t column, char (&out)[kGsHistoryCellSize]) {
    const bool draw = e.kind == kHistoryDraw;
    switch (column) {
        case 0: formatCell(out, "%llu", ull(e.sequence)); break;
        // This is the number the current-frame filter compares, not the frameId shown in the next
        // column.
        case 1: formatCell(out, "%u", u(e.frameIndex)); break;
        case 2: formatCell(out, "%llu", ull(e.frameId)); break;
        case 3: formatCell(out, "%s", gsHistoryKindName(e.kind)); break;
        case 4: formatCell(out, "%s", gsPrimTypeName(e.prim.type)); break;
        case 5: formatCell(out, "%u", u(e.prim.ctxt)); break;
        case 6: formatCell(out, "%u/%u/0x%02X", u(e.fbp), u(e.fbw), u(e.fpsm)); break;
        case 7: formatCell(out, "%u/0x%02X m=%u", u(e.zbp), u(e.zpsm), u(e.zmsk)); break;
        case 8:
            // Same bit positions as the context's TEST fields, but DATE and DATM (bits 14 and 15)
            // are left out and AREF has no 0x prefix.
            formatCell(out, "ATE=%llu ATST=%llu AREF=%02llX AFAIL=%llu ZTE=%llu ZTST=%llu", bits(e.test, 0, 1),
                       bits(e.test, 1, 3), bits(e.test, 4, 8), bits(e.test, 12, 2), bits(e.test, 16, 1),
                       bits(e.test, 17, 2));
            break;
        case 9: formatCell(out, "0x%016llX", ull(e.alpha)); break;
        case 10:
            // The size fields hold exponents, so tw=8 and th=7 print as 256x128.
            formatCell(out, "tbp=%u psm=0x%02X %llux%llu cbp=%u cpsm=0x%02X", u(e.tex0.tbp0), u(e.tex0.tpsm),
                       texSize(e.tex0.tw), texSize(e.tex0.th), u(e.tex0.cbp), u(e.tex0.cpsm));
            break;
        case 11:
            if (draw) formatCell(out, "%.1f..%.1f / %.1f..%.1f", e.xMin, e.xMax, e.yMin, e.yMax);
            else formatCell(out, "-");
            break;
        case 12:
            // Depth is rounded to a whole number here, so a narrow range can show the same value
            // at both ends.
            if (draw) formatCell(out, "%.0f..%.0f", e.zMin, e.zMax);
            else formatCell(out, "-");
            break;
        case 13:
            if (draw) formatCell(out, "%u..%u", u(e.alphaMin), u(e.alphaMax));
            else formatCell(out, "-");
            break;
        case 14:
            // One column shared by three kinds, each with its own layout; draws and presents get
            // the dash.
            if (e.kind == kHistoryGifTag) {
                formatCell(out, "%s nloop=%u nreg=%u size=%u", gifFlgName(e.flg), u(e.nloop), u(e.nreg),
                           u(e.packetSize));
            } else if (e.kind == kHistoryRegister) {
                // An address without a name prints as "?", yet the number and the value beside it
                // still identify the write.
                formatCell(out, "%s(0x%02X)=0x%016llX", gsRegisterName(e.address), u(e.address), ull(e.value));
            } else if (e.kind == kHistoryTransfer) {
                formatCell(out, "TRXDIR=%u %ux%u pix=%u sbp=%u dbp=%u", u(e.transferState), u(e.rrw), u(e.rrh),
                           u(e.transferTotal), u(e.sbp), u(e.dbp));
            } else {
                formatCell(out, "-");
            }
            break;
        case 15:
            if (e.kind == kHistoryPresent)
                formatCell(out, "%ux%u display=%u source=%u pref=%u", u(e.width), u(e.height), u(e.displayFbp),
                           u(e.sourceFbp), u(e.preferred));
            else formatCell(out, "-");
            break;
        // Empties the buffer for a column past the last, so text from an earlier cell cannot show
        // through.
        default: out[0] = '\0'; break;
    }
}

std::array<std::string, kGsHistoryColumns> gsHistoryCells(const GsHistoryEntry& e) {
    std::array<std::string, kGsHistoryColumns> cells;
    char buffer[kGsHistoryCellSize];
    for (size_t c = 0; c < kGsHistoryColumns; ++c) {
        // The buffer is overwritten on each pass, so the text must be copied into its string
        // before the next column.
        formatGsHistoryCell(e, c, buffer);
        cells[c] = buffer;
    }
    return cells;
}

// The view is built on the first call and every caller gets the same object, so a change to an
// option is seen by all. Nothing here locks access to its members.
GsHistoryView& gsHistoryView() {
    static GsHistoryView view;
    return view;
}

// Values are handed to the tab as a bare array in this order, so position is the only link between
// a name and its value. The declared size must follow the rows: with too few, the remaining names
// would be null.
const DmaIoRegisterRow dmaIoRegisterTable[kDmaIoRegisterCount] = {
    {"D_STAT", 0x1000E010},     {"VIF0_STAT", 0x10003800}, {"VIF0_FBRST", 0x10003810}, {"VIF0_ERR", 0x10003830},
    {"VIF1_STAT", 0x10003C00},  {"VIF1_FBRST", 0x10003C10}, {"VIF1_ERR", 0x10003C30},  {"VIF0_CHCR", 0x10008000},
    {"VIF0_MADR", 0x10008010},  {"VIF0_QWC", 0x10008020},  {"VIF0_TADR", 0x10008030}, {"VIF1_CHCR", 0x10009000},
    {"VIF1_MADR", 0x10009010},  {"VIF1_QWC", 0x10009020},  {"VIF1_TADR", 0x10009030}, {"GIF_CHCR", 0x1000A000},
    {"GIF_MADR", 0x1000A010},   {"GIF_QWC", 0x1000A020},   {"GIF_TADR", 0x1000A030},  {"IPU_FROM_CHCR", 0x1000B000},
    {"IPU_TO_CHCR", 0x1000B400},
};
