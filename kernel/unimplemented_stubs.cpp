// Warnings for placeholder library routines, counted per routine name.
#include "kernel/unimplemented_stubs.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "kernel/ps2_syscalls.h"
#include "runtime/r5900_context.h"

namespace {

constexpr uint32_t kWarningsPerName = 8;

struct StubWarningCounter {
    std::mutex mutex;
    std::unordered_map<std::string, uint32_t> calls;
};

StubWarningCounter& stubWarningCounter() {
    static StubWarningCounter counter;
    return counter;
}

}  // namespace

// The first eight calls of a name print the call and end the guest run with an exception, so a
// missing routine is found at its first use; the ninth says that further warnings are suppressed,
// and from then on a caller that caught the exception goes on with -1 in v0.
void warnUnimplementedStub(const char* name, uint8_t* /*rdram*/, R5900Context* ctx, PS2Runtime* /*runtime*/) {
    const std::string routine = name ? name : "unknown";
    uint32_t n;
    {
        StubWarningCounter& counter = stubWarningCounter();
        std::lock_guard lock(counter.mutex);
        n = ++counter.calls[routine];
    }
    if (n <= kWarningsPerName) {
        std::fprintf(stderr,
                     "Warning: Unimplemented PS2 stub called. name=%s PC=0x%x, RA=0x%x, Stub# guess (from $v0)=0x%x\n",
                     routine.c_str(), ctx->pc, ctx->gpr[reg::ra].w[0], ctx->gpr[reg::v0].w[0]);
        std::fflush(stderr);
        std::fprintf(stderr, "  Args: $a0=0x%x, $a1=0x%x, $a2=0x%x, $a3=0x%x\n", ctx->gpr[reg::a0].w[0],
                     ctx->gpr[reg::a1].w[0], ctx->gpr[reg::a2].w[0], ctx->gpr[reg::a3].w[0]);
        std::fflush(stderr);
        throw std::runtime_error("Unimplemented PS2 stub called: " + routine);
    }
    if (n == kWarningsPerName + 1) {
        std::fprintf(stderr, "Warning: Further calls to PS2 stub '%s' are suppressed after %u warnings\n",
                     routine.c_str(), kWarningsPerName);
        std::fflush(stderr);
    }
    ctx->gpr[reg::v0].sd[0] = -1;
    ctx->gpr[reg::v0].d[1] = 0;
}

namespace ps2_stubs {
#define GVR_DEFINE_PLACEHOLDER(name)                                             \
    void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {          \
        warnUnimplementedStub(#name, rdram, ctx, runtime);                        \
    }
GVR_PLACEHOLDER_STUBS(GVR_DEFINE_PLACEHOLDER)
#undef GVR_DEFINE_PLACEHOLDER
}  // namespace ps2_stubs
