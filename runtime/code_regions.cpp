// Registered guest code ranges and the log of stores into them.
#include "runtime/code_regions.h"

#include <iostream>

#include "runtime/engine_log.h"
#include "runtime/io_registers.h"
#include "runtime/ps2_memory.h"

void PS2Memory::registerCodeRegion(uint32_t start, uint32_t end) {
    if (end <= start) {
        std::cerr << "Ignoring invalid code region: start=0x" << hexText(start) << " end=0x"
                  << hexText(end) << std::endl;
        return;
    }
    // This bounds the marks as well: 0x2000000 bytes at one bit per 4-byte word are 8388608 bits,
    // or 1 MiB.
    if (end - start > kMaxCodeRegionBytes) {
        std::cerr << "Ignoring oversized code region: start=0x" << hexText(start) << " end=0x"
                  << hexText(end) << std::endl;
        return;
    }
    for (const CodeRegion& r : codeRegions) {
        // An exact duplicate is dropped, which keeps the marks already set. Ranges that merely
        // overlap stay side by side.
        if (r.start == start && r.end == end) return;
    }
    // Adding 3 rounds up, so a partial last word has a mark too: 10 bytes give (10 + 3) / 4 = 3
    // marks.
    codeRegions.push_back({start, end, std::vector<bool>((uint64_t{end} - start + 3) / 4)});
    RUNTIME_LOG("Registered code region: " << hexText(start) << " - " << hexText(end));
}

// Addresses are compared as given, without translation, so another mirror of the same memory does
// not match.
bool PS2Memory::isCodeAddress(uint32_t address) const {
    for (const CodeRegion& r : codeRegions) {
        if (r.start <= address && address < r.end) return true;
    }
    return false;
}

void PS2Memory::markCodeModified(uint32_t address, uint32_t size) {
    if (size == 0 || codeRegions.empty()) return;
    const uint64_t a = address;
    const uint64_t b = a + size;  // no wrap at the top of the address space
    for (CodeRegion& r : codeRegions) {
        if (!(a < r.end && b > r.start)) continue;
        // Clips the store to this region: 16 bytes written at start - 8 leave the 8 bytes from
        // start on.
        const uint64_t low = a > r.start ? a : r.start;
        const uint64_t high = b < r.end ? b : r.end;
        for (uint64_t w = low; w < high; w += 4) {
            const uint64_t index = (w - r.start) / 4;
            if (index < r.modified.size()) r.modified[index] = true;
            RUNTIME_LOG("Marked code at " << hexText(w) << " as modified");
        }
    }
}
