// An IOP host that has nothing: every call is refused (false, 0 or an empty answer). Test and
// benchmark hosts derive from it and give only the services they stand in for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "iop/iop_host_adapter.h"

namespace gvr_test {

// Answers each service with a fixed refusal and keeps no state, so calls may come in any order and
// have no effect on one another. Results passed back through a reference are zeroed before the
// refusal is returned, which gives a caller that reads them anyway a defined value. A derived host
// overrides the calls it serves and inherits the refusal for the others.
class RefusingIopHost : public vexa::iop::IopHost {
public:
    // The destination is not written, so after the false it still holds what the caller had put
    // there.
    bool readGuest(uint32_t, void*, uint64_t) override { return false; }
    bool writeGuest(uint32_t, const void*, uint64_t) override { return false; }
    bool zeroGuest(uint32_t, uint64_t) override { return false; }
    bool translateGuest(uint32_t, uint32_t& offset) override {
        offset = 0;
        return false;
    }
    bool readIop(uint32_t, void*, uint64_t) override { return false; }
    bool writeIop(uint32_t, const void*, uint64_t) override { return false; }
    bool zeroIop(uint32_t, uint64_t) override { return false; }
    bool iopRangeValid(uint32_t, uint32_t& physical) override {
        physical = 0;
        return false;
    }
    uint32_t allocScratchBlock(int32_t) override { return 0; }
    uint32_t guestAlloc(uint32_t, uint32_t) override { return 0; }
    void guestFree(uint32_t) override {}
    void soundRpc(uint32_t, uint32_t, vexa::iop::IopGuestRange, vexa::iop::IopGuestRange) override {}
    std::string hostRootPath(int32_t) override { return {}; }
    std::string guestToHostPath(std::string_view) override { return {}; }
    uint64_t openHostFile(const std::string&) override { return 0; }
    bool hostFileSize(uint64_t, uint64_t& size) override {
        size = 0;
        return false;
    }
    // With delivered at 0, a caller that adds up the bytes it got adds nothing for a refused read.
    bool readHostFile(uint64_t, int64_t, void*, uint64_t, uint64_t& delivered) override {
        delivered = 0;
        return false;
    }
    void closeHostFile(uint64_t) override {}
    // Unlike the zeros returned elsewhere, the refusal here is negative.
    int32_t memoryCardCall(const vexa::iop::IopMemoryCardRequest&) override { return -1; }
    bool isGuestFunction(uint32_t) override { return false; }
    // This result comes by pointer and may be null, hence the check that the reference results do
    // not need.
    bool unsupported(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* out) override {
        if (out) *out = 0;
        return false;
    }
    bool sendSifCommandToEe(uint32_t, const uint8_t*, int64_t) override { return false; }
    void log(int32_t, std::string_view) override {}
};

}  // namespace gvr_test
