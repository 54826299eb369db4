// Host handler of the guest test suite's failure report: a guest program whose own checks
// failed ends the guest run with an error, so the process ends with exit code 1.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/r5900_context.h"

class PS2Runtime;

namespace suite_host {

void fail(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const auto failures = static_cast<int32_t>(ctx->gpr[reg::a0].w[0]);
    throw std::runtime_error("guest suite: " + std::to_string(failures) + " checks failed");
}

}  // namespace suite_host
