// The process-wide record of the chosen VU1 engine. Every member is null for the system's own
// VU1; the external engine's choice fills the memories, execute and microWritten, the comparison
// mode fills the two compare hooks.
#pragma once

#include <cstdint>
#include <vector>

struct Vu1EngineHooks {
    uint8_t* vu1Micro = nullptr;  // the engine's VU1 micro memory (16 KB)
    uint8_t* vu1Data = nullptr;   // the engine's VU1 data memory (16 KB)
    // (start byte address, or 0xFFFFFFFF to continue; TOP; ITOP; FBRST; microprogram
    // generation) -> the VPU-STAT stop bits 9 (D bit) and 10 (T bit).
    uint32_t (*execute)(uint32_t startPc, uint32_t top, uint32_t itop, uint32_t fbrst,
                        uint64_t generation) = nullptr;
    // A range of VU1 micro memory was rewritten; generation is the counter after the write.
    void (*microWritten)(uint32_t offset, uint32_t size, uint64_t generation) = nullptr;
    // Before the own VU1 runs a program (the own unit, micro and data memory, generation,
    // start, TOP, ITOP, FBRST): true when that program is compared.
    bool (*comparePrepare)(const void* unit, const uint8_t* micro, const uint8_t* data,
                           uint64_t generation, uint32_t startPc, uint32_t top, uint32_t itop,
                           uint32_t fbrst) = nullptr;
    // After a compared run: the own unit, its data memory and the PATH1 packets it produced.
    void (*compare)(const void* unit, const uint8_t* data,
                    const std::vector<std::vector<uint8_t>>* gifCapture) = nullptr;
};

// The one record; all null at process start.
Vu1EngineHooks& vu1Engine();
// Installs the chosen engine (start-up, before guest memory is initialised).
void setVu1Engine(const Vu1EngineHooks& hooks);
