// A small stand-in for the runtime under translated test programs: guest RAM, a scratchpad
// behind the slow paths, the entry points that generated code calls, and a scheduler-like loop
// that enters the function registered for pc until the guest returns to kReturnAddress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ee_scheduler.h"
#include "runtime/function_table.h"
#include "runtime/guest_abi.h"
#include "runtime/r5900_context.h"
#include "tools/translator/elf_reader.h"

namespace tr_harness {

inline constexpr uint32_t kReturnAddress = 0x00000100;  // outside the table: the run ends there
inline constexpr uint32_t kStackTop = 0x01F00000;
inline constexpr uint32_t kScratchpad = 0x70000000;
inline constexpr uint32_t kVu0Data = 0x11004000;       // VU0 data memory, behind the slow paths
inline constexpr uint32_t kTransferSyscall = 0x70;      // the harness's kernel call that may switch

// The kernel's thread-switch transfer, which the harness's kernel call throws as the kernel does.
using Transfer = EeDispatcherTransfer;

struct DispatchRecord {
    uint32_t target, source, returnAddress, kind;
};

// The stop request and the yield mark that generated code reads inline come first, as in the
// runtime.
struct Harness : GuestRunState {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x2000000);
    std::vector<uint8_t> scratchpad = std::vector<uint8_t>(0x4000);
    std::vector<uint8_t> vu0Data = std::vector<uint8_t>(0x1000);
    R5900Context ctx;

    // Knobs.
    uint32_t yieldEvery = 0;     // guestLoopTick answers true on every n-th tick
    uint32_t transferEvery = 0;  // kernel call 0x70 throws Transfer on every n-th call

    // What the generated code did.
    uint64_t ticks = 0, tickCycles = 0, yields = 0, transfers = 0, syscalls = 0, breaks = 0;
    uint64_t erets = 0, traps = 0, tlbWrites = 0, schedulerCalls = 0;
    std::vector<DispatchRecord> dispatches;
    std::vector<uint32_t> slowAccesses;
    std::vector<uint32_t> slowAccessSlots;  // per slow access: its branch pc in a delay slot, else 0
    std::vector<uint32_t> exceptionCodes;
    uintptr_t lowestTickFrame = UINTPTR_MAX, highestTickFrame = 0;
    int exitCode = -1;
    uint32_t missingPc = 0;
    uint32_t lastSyscallPc = 0, lastTlbWritePc = 0;
    uint64_t vu0Calls = 0;  // VCALLMS: the microprogram itself is not run here
    uint32_t lastVu0Start = 0;
    uint32_t lastVu1Start = 0;  // CTC2 to CMSAR1

    Harness();
    PS2Runtime* runtime() { return reinterpret_cast<PS2Runtime*>(this); }
    void loadElf(const std::string& path);
    uint32_t symbol(const std::string& name) const;

    // Calls the guest routine at entry with the words a0..a3 (sign-extended into their registers,
    // or as whole doublewords when wordArguments is false) and runs until it returns; v0 is the
    // result.
    bool wordArguments = true;
    uint64_t call(uint32_t entry, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0, uint64_t a3 = 0);
    void callNamed(const std::string& name, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0,
                   uint64_t a3 = 0) {
        call(symbol(name), a0, a1, a2, a3);
    }
    // The scheduler's loop: enter the function registered for ctx.pc until the run ends.
    void run();

private:
    std::vector<std::pair<std::string, uint32_t>> symbols_;
};

// A one-section image of the given words at 0x100008, for the translator's own checks.
inline translator::ElfImage imageOf(const std::vector<uint32_t>& words) {
    translator::ElfImage image;
    image.entry = 0x100008;
    image.codeSections.push_back({".text", 0x100008, static_cast<uint32_t>(words.size() * 4), true});
    translator::ElfImage::Segment seg;
    seg.address = 0x100008;
    for (uint32_t w : words) {
        const auto* b = reinterpret_cast<const uint8_t*>(&w);
        seg.bytes.insert(seg.bytes.end(), b, b + 4);
    }
    image.segments.push_back(seg);
    return image;
}

// The path of a guest ELF built for the tests.
std::string guestElf(const std::string& name);

}  // namespace tr_harness
