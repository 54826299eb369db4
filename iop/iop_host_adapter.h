// The host adapter through which the IOP side reaches the EE side, and the guard that binds the
// calling EE context and guest RAM for the duration of an EE-side entry into the IOP.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

struct R5900Context;
class PS2Runtime;

namespace vexa::iop {
// Everything the IOP side needs of the EE side. Its operations arrive with the IOP subsystem.
class IopHost {
public:
    virtual ~IopHost() = default;
};
}  // namespace vexa::iop

// The EE binding that IOP code calling back into the EE side uses.
struct IopEeBinding {
    R5900Context* context = nullptr;
    uint8_t* rdram = nullptr;
    uint64_t serial = 0;  // 0: nothing bound
};

class PS2IopHostAdapter final : public vexa::iop::IopHost {
public:
    explicit PS2IopHostAdapter(PS2Runtime* runtime) : runtime_(runtime) {}
    ~PS2IopHostAdapter() override = default;

    PS2Runtime* runtime() const { return runtime_; }
    // The innermost binding of a live guard (only meaningful on the thread that holds it).
    const IopEeBinding& currentBinding() const { return binding_; }
    // A zeroed block of the EE kernel's SIF scratch rings in guest RAM: kind 1 the next 64-byte
    // packet block, any other kind the next 128-byte server block; 0 without guest RAM.
    uint32_t allocScratchBlock(uint32_t kind);
    // Serves the IOP's memory-card server: runs card routine index (0 sceMcInit, 1 sceMcGetInfo,
    // 2 sceMcOpen, 3 sceMcClose, 4 sceMcSeek, 5 sceMcRead, 6 sceMcWrite, 7 sceMcFlush,
    // 8 sceMcChdir, 9 sceMcGetDir, 10 sceMcSetFileInfo, 11 sceMcDelete, 12 sceMcFormat,
    // 13 sceMcUnformat, 14 sceMcMkdir) on a fresh guest context with a0..t0 = args, and answers
    // the result the routine recorded (-4 for another index). The result is consumed: the
    // game's next sceMcSync still hands out the game's own.
    int32_t callMemoryCard(uint32_t index, const std::array<uint32_t, 5>& args);

private:
    friend class IopHostEeGuard;

    PS2Runtime* runtime_;
    std::recursive_mutex eeLock_;
    IopEeBinding binding_;
    uint64_t nextSerial_ = 1;
};

// Holds the adapter's recursive mutex and makes (context, rdram) the current EE binding with a
// fresh serial; the previous binding comes back when the guard ends.
class IopHostEeGuard {
public:
    IopHostEeGuard(PS2IopHostAdapter& adapter, R5900Context* context, uint8_t* rdram);
    ~IopHostEeGuard();
    IopHostEeGuard(const IopHostEeGuard&) = delete;
    IopHostEeGuard& operator=(const IopHostEeGuard&) = delete;

    uint64_t serial() const { return adapter_.binding_.serial; }

private:
    PS2IopHostAdapter& adapter_;
    IopEeBinding saved_;
};
