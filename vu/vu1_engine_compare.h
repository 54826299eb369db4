// The comparison of the own VU1 with the external library (GVR_VU1=confronto[:N]): the two
// hooks around each own run, the word rule and the counters.
#pragma once

#include <cstdint>
#include <vector>

// The begin hook: true when this program is compared.
bool reportVu1Comparison(const void* unit, const uint8_t* micro, const uint8_t* data, uint64_t generation,
                         uint32_t start, uint32_t top, uint32_t itop, uint32_t fbrst);
// The end hook: the own unit after its run, its data memory and the PATH1 packets it kicked.
void compareVu1Engines(const void* unit, const uint8_t* data, const std::vector<std::vector<uint8_t>>* ownPackets);

// Two words differ only in the last bits: both zero in magnitude, or within 4 as signed integers.
bool vu1WordOnlyInLastBits(uint32_t ours, uint32_t theirs);

struct Vu1CompareStats {
    uint64_t programs = 0, compared = 0, identical = 0, different = 0, gifDiffer = 0, gifLastBits = 0, dataDiffer = 0,
             dataLastBits = 0, registersDiffer = 0, registersLastBits = 0, flagsDiffer = 0;
};
struct Vu1CompareTotals {
    uint64_t compared = 0, identical = 0, different = 0;
};
Vu1CompareStats vu1CompareStats();
Vu1CompareTotals vu1CompareTotals();
void resetVu1CompareForTest();
