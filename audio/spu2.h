// The SPU2 sound processor as the IOP bus sees it: its register window, its DMA transfers and
// the events it raises as IOP interrupts.
#pragma once

#include <cstdint>

class Spu2 {
public:
    Spu2();
    void reset();
    int32_t read16(uint32_t address);
    void write16(uint32_t address, uint16_t value);
    bool dma(int core, uint8_t* iopMemory, uint32_t iopMemorySize, uint32_t iopAddress,
             uint32_t words, bool toSpu);
    void tick();
    int32_t popEvent();

private:
    uint16_t registers_[1024];
};
