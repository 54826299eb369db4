// The process-wide record of the chosen VU1 engine. All fields are null for the system's own
// VU1; the external engine's choice fills them.
#pragma once

#include <cstdint>
#include <vector>

struct Vu1EngineHooks {
    uint8_t* vu1Micro = nullptr;  // external engine's VU1 micro memory (16 KB)
    uint8_t* vu1Data = nullptr;   // external engine's VU1 data memory (16 KB)
    // (start pc or 0xFFFFFFFF to continue, TOP, ITOP, FBRST, microprogram generation) -> VPU-STAT
    uint32_t (*execute)(uint32_t startPc, uint32_t top, uint32_t itop, uint32_t fbrst,
                        uint64_t generation) = nullptr;
    void (*microWritten)(uint32_t offset, uint32_t size) = nullptr;
    bool (*comparePrepare)(const void* registers, const uint8_t* micro, const uint8_t* data,
                           uint64_t generation, uint32_t startPc, uint32_t top, uint32_t itop,
                           uint32_t fbrst) = nullptr;
    void (*compare)(const void* registers, const uint8_t* data,
                    const std::vector<std::vector<uint8_t>>* gifCapture) = nullptr;
};

Vu1EngineHooks& vu1Engine();
