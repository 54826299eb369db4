// What the panel's GS, DMA/IO, Logs and Memory tab tests share: a fresh working folder of their
// own for the dump files, and a small GS state and history that reach every form of the dump.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gs/gs_history.h"
#include "tests/support/host_folder.h"

// Makes a unique folder the current directory for the test's life.
class ScopedWorkFolder {
public:
    ScopedWorkFolder() : previous_(std::filesystem::current_path()), folder_(gvr_test::freshFolder("panel_gs")) {
        if (folder_.empty()) throw std::runtime_error("mkdtemp failed");
        std::filesystem::current_path(folder_);
    }
    ~ScopedWorkFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        gvr_test::removeFolder(folder_);
    }
    const std::filesystem::path& path() const { return folder_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path folder_;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string goldenFile(const char* name) {
    return readFile(std::filesystem::path(GVR_TEST_SOURCE_DIR) / "tests/panel_gs/golden" / name);
}

// The dump number in a dump file name ("..._0007.txt" gives 7).
inline unsigned dumpNumber(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    return static_cast<unsigned>(std::stoul(stem.substr(stem.rfind('_') + 1)));
}

// A snapshot whose fields are all distinct, with the edge values the dump's number forms care
// about: a PRIM type outside the table, a TEXCLUT cbw of 4, a zero hex field, a 1024-wide texture.
inline GsDebugSnapshot sampleSnapshot() {
    GsDebugSnapshot s;
    s.prim = PrimAttributes{7, 1, 1, 0, 1, 0, 1, 1, 0};
    s.ta0 = 0x80;
    s.aem = 1;
    s.ta1 = 0;
    s.cbw = 4;
    s.cou = 2;
    s.cov = 300;
    s.transfer = TransferRegisters{0x1A00, 10, 0x13, 0x2000, 4, 0x02, 1, 2, 3, 4, 1, 64, 32, 0};
    s.transferState = 0;
    s.transferX = 5;
    s.transferY = 6;
    s.totalPixels = 2048;
    s.donePixels = 1024;
    s.preferredSource = PreferredSource{0x700, 10, 0x00, 0, 0x100, 1};
    s.frameWidth = 640;
    s.frameHeight = 448;
    s.displayFbp = 0x100;
    s.sourceFbp = 0x700;
    s.usedPreferredSource = 1;
    s.latestFrameValid = 1;
    s.bytesLeftToRead = 123456789012ull;
    DrawContext& c0 = s.contexts[0];
    c0.fbp = 0x100;
    c0.fbw = 10;
    c0.fpsm = 0x02;
    c0.fbmsk = 0xFF000000;
    c0.scax0 = 0;
    c0.scax1 = 639;
    c0.scay0 = 0;
    c0.scay1 = 447;
    c0.tex0 = Tex0Fields{0x3000, 4, 0x14, 10, 7, 1, 0, 0x3FC0, 0x00, 0, 0, 1};
    c0.ofx = 0x6C00;
    c0.ofy = 0x6E00;
    c0.zbp = 0x180;
    c0.zpsm = 0x31;
    c0.zmsk = 1;
    c0.tex1 = 0x60;
    c0.clamp = 0x5;
    c0.alpha = 0x8000000044;
    c0.test = 0x5000D;
    c0.fba = 0;
    s.contexts[1].tex0.tw = 8;
    s.contexts[1].tex0.th = 7;
    return s;
}

inline GsHistoryEntry historyEntry(uint64_t seq, uint32_t frame, uint8_t kind) {
    GsHistoryEntry e;
    e.sequence = seq;
    e.frameIndex = frame;
    e.frameId = 1000 + frame;
    e.kind = kind;
    e.fbp = 0x100;
    e.fbw = 10;
    e.fpsm = 0;
    e.zbp = 0x180;
    e.zpsm = 0x30;
    e.test = 0x5000D;
    e.alpha = 0x44;
    e.tex0.tbp0 = 0x3000;
    e.tex0.tpsm = 0x14;
    e.tex0.tw = 8;
    e.tex0.th = 7;
    e.tex0.cbp = 0x3FC0;
    return e;
}

// One entry of each kind and one of an unknown kind, oldest first; frame 1 is the latest.
inline std::vector<GsHistoryEntry> sampleHistory() {
    std::vector<GsHistoryEntry> rows;
    GsHistoryEntry gif = historyEntry(1, 0, kHistoryGifTag);
    gif.flg = 0;
    gif.nloop = 1;
    gif.nreg = 16;
    gif.packetSize = 64;
    rows.push_back(gif);
    GsHistoryEntry reg = historyEntry(2, 0, kHistoryRegister);
    reg.address = 0x3B;
    reg.value = 0x80;
    rows.push_back(reg);
    GsHistoryEntry unnamed = historyEntry(3, 0, kHistoryRegister);
    unnamed.address = 0x0A;
    unnamed.value = 0;
    rows.push_back(unnamed);
    GsHistoryEntry drawOld = historyEntry(4, 0, kHistoryDraw);
    drawOld.prim.type = 6;
    drawOld.vertexCount = 2;
    drawOld.xMin = 0;
    drawOld.xMax = 320;
    drawOld.yMin = 12.5f;
    drawOld.yMax = 0.0625f;
    drawOld.zMin = 0;
    drawOld.zMax = 16777215.0;
    drawOld.alphaMin = 0;
    drawOld.alphaMax = 128;
    rows.push_back(drawOld);
    GsHistoryEntry xfer = historyEntry(5, 1, kHistoryTransfer);
    xfer.transferState = 0;
    xfer.rrw = 64;
    xfer.rrh = 32;
    xfer.transferTotal = 2048;
    xfer.sbp = 0;
    xfer.dbp = 0x2000;
    rows.push_back(xfer);
    GsHistoryEntry draw = historyEntry(6, 1, kHistoryDraw);
    draw.prim.type = 9;
    draw.prim.ctxt = 1;
    draw.xMin = -8;
    draw.xMax = 1000.75f;
    draw.yMin = 1;
    draw.yMax = 2;
    draw.zMin = 1;
    draw.zMax = 4294967295.0;
    draw.alphaMin = 255;
    draw.alphaMax = 255;
    rows.push_back(draw);
    GsHistoryEntry present = historyEntry(7, 1, kHistoryPresent);
    present.width = 640;
    present.height = 448;
    present.displayFbp = 0x100;
    present.sourceFbp = 0x700;
    present.preferred = 1;
    rows.push_back(present);
    rows.push_back(historyEntry(8, 1, 9));
    return rows;
}
