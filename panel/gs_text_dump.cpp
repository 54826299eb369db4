// The GS text dump of the GS tab's "Dump GS TXT" button: the privileged registers, the draw state,
// both contexts and the history rows that pass the view's filters, into one text file.
#include <exception>
#include <fstream>
#include <iomanip>
#include <ostream>

#include "panel/debug_dumps.h"
#include "panel/imgui_compat.h"
#include "panel/panel_views.h"
#include "runtime/ps2_memory.h"

namespace {

// Integers in decimal; u8 fields as numbers, never as characters.
unsigned long long n(uint64_t v) { return static_cast<unsigned long long>(v); }

// Wrapping a value in this type prints it in hexadecimal and then returns the stream to decimal.
// std::hex would otherwise stay in force for the numbers that follow.
struct Hex {
    uint64_t value;
};
std::ostream& operator<<(std::ostream& out, Hex h) { return out << std::hex << h.value << std::dec; }

struct Hex16 {
    uint64_t value;
};
// Pads to the 16 digits of a 64-bit register: 0x1234 prints as 0000000000001234. The width lasts
// for one output only, but the fill character stays set, so it is put back to a space.
std::ostream& operator<<(std::ostream& out, Hex16 h) {
    return out << std::hex << std::setw(16) << std::setfill('0') << h.value << std::setfill(' ') << std::dec;
}

// Shifts the field down to bit 0 and masks it: for 0x50000, low 17 and count 2 give 2. The count
// must stay below 64, since a shift by 64 is undefined.
uint64_t field(uint64_t word, unsigned low, unsigned count) { return (word >> low) & ((uint64_t{1} << count) - 1); }
// Texture sizes are stored as powers of two: 8 gives 256. The mask keeps the shift defined for
// whatever the byte holds.
unsigned long long texSize(uint8_t log2) { return 1ull << (log2 & 63); }

// Paired by index with the register array in writeGsDumpText, so both must keep the same order. If
// the row count grows without a new label here, the extra entry is null and must not be printed.
const char* const kRegisterLabels[kGsPrivilegedRowCount] = {
    "PMODE    0x", "SMODE2   0x", "DISPFB1  0x", "DISPLAY1 0x", "DISPFB2  0x", "DISPLAY2 0x",
    "BGCOLOR  0x", "CSR      0x", "IMR      0x", "BUSDIR   0x", "SIGLBLID 0x"};

// Writes 16 tab-separated columns in the order of the heading line in writeGsDumpText. A column
// added or moved here must change there too, or the table no longer lines up.
void writeHistoryRow(std::ostream& out, const GsHistoryEntry& e) {
    out << n(e.sequence) << '\t' << n(e.frameIndex) << '\t' << n(e.frameId) << '\t' << gsHistoryKindName(e.kind)
        << '\t' << gsPrimTypeName(e.prim.type) << '\t' << n(e.prim.ctxt) << '\t';
    out << "fbp=" << n(e.fbp) << "/fbw=" << n(e.fbw) << "/psm=0x" << Hex{e.fpsm} << '\t';
    out << "zbp=" << n(e.zbp) << "/psm=0x" << Hex{e.zpsm} << "/m=" << n(e.zmsk) << '\t';
    out << "0x" << Hex{e.test} << '\t' << "0x" << Hex{e.alpha} << '\t';
    out << "tbp=" << n(e.tex0.tbp0) << "/psm=0x" << Hex{e.tex0.tpsm} << "/size=" << texSize(e.tex0.tw) << 'x'
        << texSize(e.tex0.th) << "/cbp=" << n(e.tex0.cbp) << '\t';
    // Only draws have coordinate, depth and alpha ranges. Other kinds write three dashes, so that
    // the detail and present columns keep their places.
    if (e.kind == kHistoryDraw) {
        out << e.xMin << ".." << e.xMax << '/' << e.yMin << ".." << e.yMax << '\t';
        out << e.zMin << ".." << e.zMax << '\t';
        out << n(e.alphaMin) << ".." << n(e.alphaMax) << '\t';
    } else {
        out << "-\t-\t-\t";
    }
    // The detail column depends on the kind of row; draws and presents fall to the default and get
    // a dash.
    switch (e.kind) {
        case kHistoryGifTag:
            out << gifFlgName(e.flg) << " nloop=" << n(e.nloop) << " nreg=" << n(e.nreg) << " size=" << n(e.packetSize);
            break;
        case kHistoryRegister:
            out << gsRegisterName(e.address) << "(0x" << Hex{e.address} << ")=0x" << Hex{e.value};
            break;
        case kHistoryTransfer:
            out << "TRXDIR=" << n(e.transferState) << ' ' << n(e.rrw) << 'x' << n(e.rrh) << " pix=" << n(e.transferTotal)
                << " sbp=" << n(e.sbp) << " dbp=" << n(e.dbp);
            break;
        default: out << '-'; break;
    }
    out << '\t';
    if (e.kind == kHistoryPresent) {
        out << n(e.width) << 'x' << n(e.height) << " display=" << n(e.displayFbp) << " source=" << n(e.sourceFbp)
            << " pref=" << n(e.preferred);
    } else {
        out << '-';
    }
    out << '\n';
}

}  // namespace

// Prints the addresses, sizes and offsets as stored in the context, without scaling them; only the
// texture width and height are expanded from their exponents.
void writeGsContextText(std::ostream& out, const char* label, const DrawContext& c) {
    const Tex0Fields& t = c.tex0;
    out << label << '\n';
    out << "  FRAME  fbp=" << n(c.fbp) << " fbw=" << n(c.fbw) << " psm=0x" << Hex{c.fpsm} << " fbmsk=0x"
        << Hex{c.fbmsk} << '\n';
    out << "  ZBUF   zbp=" << n(c.zbp) << " psm=0x" << Hex{c.zpsm} << " zmask=" << n(c.zmsk) << '\n';
    out << "  SCISSOR x=" << n(c.scax0) << ".." << n(c.scax1) << " y=" << n(c.scay0) << ".." << n(c.scay1) << '\n';
    out << "  TEX0   tbp0=" << n(t.tbp0) << " tbw=" << n(t.tbw) << " psm=0x" << Hex{t.tpsm} << " size=" << texSize(t.tw)
        << 'x' << texSize(t.th) << " tcc=" << n(t.tcc) << " tfx=" << n(t.tfx) << " cbp=" << n(t.cbp) << " cpsm=0x"
        << Hex{t.cpsm} << " csm=" << n(t.csm) << " csa=" << n(t.csa) << " cld=" << n(t.cld) << '\n';
    out << "  XYOFFSET ofx=" << n(c.ofx) << " ofy=" << n(c.ofy) << '\n';
    // The whole register comes first, then its fields: 0x5000D reads as ATE=1, ATST=6, AREF=0x0,
    // AFAIL=0, DATE=0, DATM=0, ZTE=1 and ZTST=2.
    out << "  TEST   0x" << Hex16{c.test} << " ATE=" << field(c.test, 0, 1) << " ATST=" << field(c.test, 1, 3)
        << " AREF=0x" << Hex{field(c.test, 4, 8)} << " AFAIL=" << field(c.test, 12, 2) << " DATE=" << field(c.test, 14, 1)
        << " DATM=" << field(c.test, 15, 1) << " ZTE=" << field(c.test, 16, 1) << " ZTST=" << field(c.test, 17, 2)
        << '\n';
    out << "  ALPHA  0x" << Hex16{c.alpha} << '\n';
    out << "  TEX1   0x" << Hex16{c.tex1} << '\n';
    out << "  CLAMP  0x" << Hex16{c.clamp} << '\n';
    out << "  FBA    0x" << Hex16{c.fba} << '\n';
}

// Writes to any stream and does not check it for errors; that is left to the caller. The path is
// only printed in the heading, never opened here.
void writeGsDumpText(std::ostream& out, const std::string& path,
                     const std::array<uint64_t, kGsPrivilegedRowCount>& registers, const GsDebugSnapshot& s,
                     const std::vector<GsHistoryEntry>& rows, uint32_t latestFrame, bool currentFrameOnly,
                     bool drawsOnly) {
    out << "PS2 Runtime GS debug dump\n";
    out << "path: " << path << '\n';
    out << "latestFrame: " << n(latestFrame) << '\n';
    out << "filters: currentFrameOnly=" << (currentFrameOnly ? 1 : 0) << " drawsOnly=" << (drawsOnly ? 1 : 0)
        << "\n\n";

    out << "[GS private registers]\n";
    for (size_t i = 0; i < kGsPrivilegedRowCount; ++i) out << kRegisterLabels[i] << Hex16{registers[i]} << '\n';
    out << '\n';

    const PrimAttributes& p = s.prim;
    const TransferRegisters& t = s.transfer;
    const PreferredSource& ps = s.preferredSource;
    out << "[GS draw state]\n";
    out << "PRIM type=" << gsPrimTypeName(p.type) << " iip=" << n(p.iip) << " tme=" << n(p.tme) << " fge=" << n(p.fge)
        << " abe=" << n(p.abe) << " aa1=" << n(p.aa1) << " fst=" << n(p.fst) << " ctxt=" << n(p.ctxt)
        << " fix=" << n(p.fix) << '\n';
    out << "TEXA ta0=0x" << Hex{s.ta0} << " aem=" << n(s.aem) << " ta1=0x" << Hex{s.ta1} << " TEXCLUT cbw=" << n(s.cbw)
        << " cou=" << n(s.cou) << " cov=" << n(s.cov) << '\n';
    out << "BITBLT sbp=" << n(t.sbp) << " sbw=" << n(t.sbw) << " spsm=0x" << Hex{t.spsm} << " dbp=" << n(t.dbp)
        << " dbw=" << n(t.dbw) << " dpsm=0x" << Hex{t.dpsm} << '\n';
    out << "TRXPOS ss=(" << n(t.ssax) << ',' << n(t.ssay) << ") ds=(" << n(t.dsax) << ',' << n(t.dsay)
        << ") dir=" << n(t.dir) << " TRXREG=" << n(t.rrw) << 'x' << n(t.rrh) << " TRXDIR=" << n(s.transferState)
        << " copied=" << n(s.donePixels) << '/' << n(s.totalPixels) << " at=(" << n(s.transferX) << ','
        << n(s.transferY) << ")\n";
    out << "Host presentation has=" << n(s.latestFrameValid) << " size=" << n(s.frameWidth) << 'x'
        << n(s.frameHeight) << " displayFbp=" << n(s.displayFbp) << " sourceFbp=" << n(s.sourceFbp)
        << " preferred=" << n(s.usedPreferredSource) << " lastDisplayBaseBytes=0x" << Hex{0}
        << " localToHostPending=" << n(s.bytesLeftToRead) << '\n';
    out << "Preferred source has=" << n(ps.has) << " frame fbp=" << n(ps.frameFbp) << " fbw=" << n(ps.fbw)
        << " psm=0x" << Hex{ps.psm} << " destFbp=" << n(ps.destFbp) << "\n\n";

    out << "[GS context state]\n";
    writeGsContextText(out, "Context 0", s.contexts[0]);
    writeGsContextText(out, "Context 1", s.contexts[1]);
    out << '\n';

    out << "[GS history]\n";
    out << "seq\tframe\ttick\tkind\tprim\tctx\tframe\tzbuf\ttest\talpha\ttex0\txy\tz\ta\tdetail\tpresent\n";
    // Walks the list backwards, so its last entry is printed first. The filters are applied here,
    // so the caller passes unfiltered rows, and the printed sequence numbers may have gaps.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (gsHistoryRowShown(*it, latestFrame, currentFrameOnly, drawsOnly)) writeHistoryRow(out, *it);
    }
}

// Standard exceptions, such as a folder that cannot be made, come back as the error text instead
// of reaching the panel. The written flag is set only after the file has closed without error.
DumpOutcome writeGsDumpFile(const std::array<uint64_t, kGsPrivilegedRowCount>& registers,
                            const GsDebugSnapshot& s, const std::vector<GsHistoryEntry>& rows,
                            uint32_t latestFrame, bool currentFrameOnly, bool drawsOnly) {
    DumpOutcome outcome;
    try {
        // For frame 255 the first dump of the process is gs_history_frame_000000FF_0001.txt. The
        // number is used up even if opening or writing the file then fails.
        const std::filesystem::path path = makeDebugDumpPath("gs_history", latestFrame);
        std::filesystem::create_directories(path.parent_path());
        // Dump numbers start again with each process, so a name can recur in the same folder; the
        // older file is then replaced.
        std::ofstream out(path, std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            outcome.error = "failed to open output file";
            return outcome;
        }
        const std::string text = path.string();
        writeGsDumpText(out, text, registers, s, rows, latestFrame, currentFrameOnly, drawsOnly);
        // A dump counts as written only when every byte reached the file and it closed cleanly.
        out.close();
        // A stream keeps its failure state, so this one check covers every write above as well as
        // the flush done by close. After a failure the incomplete file stays in the folder.
        if (out.fail()) {
            outcome.error = "failed to write output file";
            return outcome;
        }
        outcome.written = true;
        outcome.path = text;
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// The privileged registers are read from memory during this call, while the snapshot and the rows
// are the ones the caller passes in. Needs a live ImGui context, because success puts the path on
// the clipboard.
void writeGsDebugDump(PS2Memory& memory, const GsDebugSnapshot& s, const std::vector<GsHistoryEntry>& rows,
                      uint32_t latestFrame, bool currentFrameOnly, bool drawsOnly) {
    GsHistoryView& view = gsHistoryView();
    view.lastGsDumpError.clear();
    const DumpOutcome outcome = writeGsDumpFile(readGsPrivilegedWords(*memory.gsPrivilegedRegisters()), s, rows,
                                                latestFrame, currentFrameOnly, drawsOnly);
    if (outcome.written) {
        view.lastGsDumpPath = outcome.path;
        ImGui::SetClipboardText(view.lastGsDumpPath.c_str());
    } else {
        // The old path goes away on failure, so the view holds either the path of the latest dump
        // or its error, not both.
        view.lastGsDumpPath.clear();
        view.lastGsDumpError = outcome.error;
    }
}
