// The translator's CPU-bound test workload (guest/translator_tests.elf), loaded into a runtime
// and run translated by entering the function registered for pc until it returns, as the
// scheduler does: the harness of the translator's and the profiler's benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "tools/translator/elf_reader.h"

namespace translated_workload {

constexpr uint32_t kRounds = 20;
constexpr uint32_t kReturnAddress = 0x100;

inline std::string elfPath() { return std::string(GVR_BENCH_BINARY_DIR) + "/guest/translator_tests.elf"; }

// Reads the workload's image and copies its segments into the runtime's guest memory; false,
// with the reason printed, when the file cannot be read.
inline bool loadImage(PS2Runtime& runtime, translator::ElfImage& image) {
    std::string error;
    if (!translator::loadElf(elfPath(), image, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    for (const auto& seg : image.segments)
        std::memcpy(runtime.memory.getRDRAM() + seg.address, seg.bytes.data(), seg.bytes.size());
    return true;
}

inline uint32_t symbolAddress(const translator::ElfImage& image, const char* name) {
    for (const auto& sym : image.symbols)
        if (sym.name == name) return sym.value;
    return 0;
}

struct Workload {
    PS2Runtime runtime;
    R5900Context ctx;
    uint32_t entry = 0;
    uint32_t leaf = 0;  // a routine that only returns
    uint32_t fib = 0, sort = 0, crc = 0;  // three of the workload's routines

    bool load() {
        runtime.memory.initialize();
        translator::ElfImage image;
        if (!loadImage(runtime, image)) return false;
        entry = symbolAddress(image, "tr_c_main");
        leaf = symbolAddress(image, "tr_leaf");
        fib = symbolAddress(image, "tr_c_fib");
        sort = symbolAddress(image, "tr_c_sort");
        crc = symbolAddress(image, "tr_c_crc");
        setThreadBaseState(ctx);
        return entry != 0;
    }

    // Enters the function registered for pc until the workload returns, as the scheduler does.
    // Out of line, so that an instruction-count profile can show the cost of one run.
    [[gnu::noinline]] uint32_t run(uint32_t seed) { return call(entry, seed, kRounds); }

    // The same for the routine at pc, entered with a0 and a1.
    uint32_t call(uint32_t pc, uint32_t a0, uint32_t a1) {
        setGpr32(ctx, reg::a0, a0);
        setGpr32(ctx, reg::a1, a1);
        setGpr32(ctx, reg::sp, 0x01F00000);
        setGpr32(ctx, reg::ra, kReturnAddress);
        ctx.pc = pc;
        uint8_t* rdram = runtime.memory.getRDRAM();
        while (ctx.pc != kReturnAddress) {
            const int64_t slot = guestFunctionSlot(ctx.pc);
            if (slot < 0 || guestFunctionTable[slot] == nullptr) std::abort();
            guestFunctionTable[slot](rdram, &ctx, &runtime);
        }
        return ctx.gpr[reg::v0].w[0];
    }
};

}  // namespace translated_workload
