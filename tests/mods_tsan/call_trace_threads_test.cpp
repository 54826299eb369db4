// GameThread traces calls while the run-time-limit thread prints the report: ThreadSanitizer
// halts the test on any race between the ring, its total, the counters and the report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <thread>

#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "runtime/function_table.h"
#include "runtime/r5900_context.h"

// Supplies the function table and its lookups, then runs guest calls through that table on one
// thread while another prints reports. Sixteen slots get a trivial function and a map file names
// the same addresses, before the tracer is installed. One slot covers four bytes of guest code:
// (0x4AF674 - 0x100008) / 4 = 966043.
GuestFunction guestFunctionTable[966043] = {};
extern const uint32_t guestFunctionTableBase = 0x100008;
extern const uint32_t guestFunctionTableEnd = 0x4AF674;
extern const uint32_t guestFunctionTableSlots = 966043;
thread_local constinit GuestPcRing guestPcRing;
uint8_t* scratchpadHostPointer = nullptr;

bool isGuestFunction(PS2Runtime*, uint32_t pc) {
    const int64_t slot = guestFunctionSlot(pc);
    return slot >= 0 && guestFunctionTable[slot] != nullptr;
}
bool replaceGuestFunction(PS2Runtime*, uint32_t pc, GuestFunction fn) {
    const int64_t slot = guestFunctionSlot(pc);
    // An address outside the table gives a negative slot and is refused before it can be used as
    // an index.
    if (slot < 0) return false;
    guestFunctionTable[slot] = fn;
    return true;
}
void missingFunctionStub(uint8_t*, R5900Context*, PS2Runtime*) {}
namespace detail {
GuestFunction missingGuestFunction(PS2Runtime*, uint32_t) { return missingFunctionStub; }
}  // namespace detail

namespace {

void leaf(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = ctx->gpr[reg::ra].w[0]; }

TEST(CallTraceThreads, ReportWhileTracing) {
    char path[] = "/tmp/gvr-trace-map-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* map = std::fopen(path, "w");
    std::fputs("name,address\n", map);
    for (uint32_t i = 0; i < 16; ++i) {
        // Slot i * 16 is address 0x100008 + 64 * i, the one written to the map on the next line.
        guestFunctionTable[i * 16] = leaf;
        std::fprintf(map, "f,%x\n", 0x100008 + 64 * i);
    }
    std::fclose(map);
    setenv("GVR_TRACCIA", path, 1);
    const int out = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    mods_detail::installCallTrace(nullptr);
    std::thread game([] {
        R5900Context ctx{};
        for (uint32_t i = 0; i < 200000; ++i) {
            // leaf overwrites pc with ra, so pc is set again for every call.
            ctx.pc = 0x100008 + 64 * (i % 16);
            ctx.gpr[reg::a0].d[0] = i;
            guestFunctionTable[(ctx.pc - 0x100008) / 4](nullptr, &ctx, nullptr);
        }
    });
    for (int i = 0; i < 20; ++i) printTraceReport();
    game.join();
    // A last report after the join covers the finished trace.
    printTraceReport();
    // Flushed while stdout still points to /dev/null; buffered report text would otherwise reach
    // the real output.
    std::fflush(stdout);
    dup2(out, 1);
    std::remove(path);
    SUCCEED();
}

}  // namespace
