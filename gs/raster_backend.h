// The drawing back-end interface: everything that touches GS local memory goes through it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gs/gs_records.h"

class GSRasterBackend {
public:
    virtual ~GSRasterBackend() = default;
    // Binds local memory (not owned); null detaches. Below 4 MiB throws std::invalid_argument
    // and keeps the previous binding.
    virtual void attachMemory(uint8_t* localMemory, uint32_t size) = 0;
    virtual void reset() = 0;
    virtual void drawPrimitive(const PrimitiveRecord* record) = 0;
    virtual void loadClut(const Tex0Fields* tex0, const TexclutFields* texclut) = 0;
    virtual void beginTransfer(const TransferRegisters* registers) = 0;
    virtual void writeTransfer(const uint8_t* data, uint32_t size) = 0;
    virtual void flush() = 0;
    virtual void texFlush() = 0;
    virtual void syncPoint(int32_t code) = 0;
    virtual DisplayFrame readDisplay(const DisplayRequest* request) = 0;
    virtual void onVSync() = 0;
    // The display registers as they stand at the vertical blank about to be processed, given by
    // GsState just before onVSync: a back end that shows a copy of local memory taken at the
    // vblank shows it with these, so that registers and memory always belong to one vblank.
    virtual void latchDisplayRegisters(const DisplayRequest*) {}
    virtual bool fillRect(const DrawContext* context, uint32_t colour) = 0;
    virtual uint32_t readTransfer(uint8_t* buffer, uint32_t size) = 0;
    virtual uint32_t readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) = 0;
    virtual void writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) = 0;
    virtual void copyLocalMemory(std::vector<uint8_t>& out) = 0;
    virtual TransferStatus transferStatus() = 0;
};

// The back end a new GsState makes.
std::unique_ptr<GSRasterBackend> createGsRasterBackend();
