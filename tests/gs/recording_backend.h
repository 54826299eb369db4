// A back end that records what GsState hands it.
#pragma once

#include <memory>
#include <vector>

#include "gs/gs_state.h"

// Lets a test see what GsState passes to its rasteriser without drawing anything. The test owns a
// BackendLog, recordingGs puts a RecordingBackend writing into it behind a new GsState, and
// GifBuilder makes packet bytes. The log must outlive the GsState, because the back end keeps only
// a pointer to it. Calls that are not recorded do nothing or give fixed answers.
struct BackendLog {
    std::vector<PrimitiveRecord> draws;
    std::vector<TransferRegisters> transfers;
    std::vector<uint8_t> transferBytes;
    std::vector<Tex0Fields> clutLoads;
    int texFlushes = 0, flushes = 0, vsyncs = 0;
    DisplayFrame display;  // what readDisplay answers
};

class RecordingBackend : public GSRasterBackend {
public:
    explicit RecordingBackend(BackendLog* log) : log_(log) {}
    void attachMemory(uint8_t*, uint32_t) override {}
    void reset() override {}
    void drawPrimitive(const PrimitiveRecord* r) override { log_->draws.push_back(*r); }
    void loadClut(const Tex0Fields* t, const TexclutFields*) override { log_->clutLoads.push_back(*t); }
    void beginTransfer(const TransferRegisters* r) override { log_->transfers.push_back(*r); }
    // The bytes of successive transfers run together here, with no mark where one ends.
    void writeTransfer(const uint8_t* d, uint32_t n) override { log_->transferBytes.insert(log_->transferBytes.end(), d, d + n); }
    void flush() override { ++log_->flushes; }
    void texFlush() override { ++log_->texFlushes; }
    void syncPoint(int32_t) override {}
    DisplayFrame readDisplay(const DisplayRequest*) override { return log_->display; }
    void onVSync() override { ++log_->vsyncs; }
    bool fillRect(const DrawContext*, uint32_t) override { return true; }
    uint32_t readTransfer(uint8_t*, uint32_t) override { return 0; }
    uint32_t readPixel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    void writePixel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void copyLocalMemory(std::vector<uint8_t>& out) override { out.clear(); }
    TransferStatus transferStatus() override { return TransferStatus{}; }

private:
    BackendLog* log_;
};

// A GsState whose back end records into log.
inline std::unique_ptr<GsState> recordingGs(BackendLog& log) {
    auto gs = std::make_unique<GsState>();
    gs->replaceBackend(std::make_unique<RecordingBackend>(&log));
    return gs;
}

// GIF packet building.
struct GifBuilder {
    std::vector<uint8_t> bytes;
    void u64(uint64_t v) {
        // Low byte first: 0x0102 becomes 02, 01 and six zeros.
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // nloop is not masked and must stay below 0x8000, or it would run into the EOP flag at bit 15.
    // nreg keeps four bits, so 16 is stored as 0, which the GIF takes as 16 registers.
    void tag(uint32_t nloop, uint32_t flg, uint32_t nreg, uint64_t regs, bool eop = false, bool pre = false,
             uint32_t prim = 0) {
        u64(uint64_t{nloop} | uint64_t{eop} << 15 | uint64_t{pre} << 46 | uint64_t{prim} << 47 | uint64_t{flg} << 58 |
            uint64_t{nreg & 15} << 60);
        u64(regs);
    }
    void qword(uint64_t lo, uint64_t hi) {
        u64(lo);
        u64(hi);
    }
    // An A+D quadword carries the value in its low half and the register address at the bottom of
    // its high half.
    void ad(uint8_t address, uint64_t value) { qword(value, address); }
};
