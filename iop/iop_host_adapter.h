// The host adapter through which the IOP side reaches the EE side, and the guard that binds the
// calling EE context and guest RAM for the duration of an EE-side entry into the IOP.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct R5900Context;
class PS2Runtime;

namespace vexa::iop {
// A memory-card routine and its five arguments (a0..a3 and t0); operation numbers as
// PS2IopHostAdapter::callMemoryCard lists them.
struct IopMemoryCardRequest {
    uint32_t operation = 0;
    int32_t arguments[5]{};
};

// An EE range handed on by address and size.
struct IopGuestRange {
    uint32_t address = 0;
    uint32_t size = 0;
};

// Everything the IOP side needs of the EE side, in the order of its operations' slots.
class IopHost {
public:
    virtual ~IopHost() = default;
    // Copies size bytes out of EE memory (the EE guest range rule); false when the range fails.
    virtual bool readGuest(uint32_t eeAddress, void* destination, uint64_t size) = 0;
    virtual bool writeGuest(uint32_t eeAddress, const void* source, uint64_t size) = 0;
    virtual bool zeroGuest(uint32_t eeAddress, uint64_t size) = 0;
    // The RAM offset of an EE address (32 MB mirrored, addresses with bit 30 set at offset 0);
    // false with offset 0 for the scratchpad.
    virtual bool translateGuest(uint32_t eeAddress, uint32_t& offset) = 0;
    // IOP memory through the runtime: the 2 MB RAM at physical, KSEG0 or KSEG1 addresses.
    virtual bool readIop(uint32_t iopAddress, void* destination, uint64_t size) = 0;
    virtual bool writeIop(uint32_t iopAddress, const void* source, uint64_t size) = 0;
    virtual bool zeroIop(uint32_t iopAddress, uint64_t size) = 0;
    // Whether an IOP address lies in RAM; physical = address & 0x1FFFFFFF when it does, else 0.
    virtual bool iopRangeValid(uint32_t iopAddress, uint32_t& physical) = 0;
    // A zeroed block of the SIF scratch rings in EE RAM: kind 1 the next 64-byte packet block,
    // any other kind the next 128-byte server block; 0 without guest RAM.
    virtual uint32_t allocScratchBlock(int32_t kind) = 0;
    // The guest heap: 0 on failure.
    virtual uint32_t guestAlloc(uint32_t size, uint32_t alignment) = 0;
    virtual void guestFree(uint32_t eeAddress) = 0;
    // One request of the sound library's RPC for the host sound-effect player.
    virtual void soundRpc(uint32_t sid, uint32_t function, IopGuestRange send, IopGuestRange receive) = 0;
    // A configured host folder or file: 1 the CD root folder, 2 the disc image file, 3 the host0
    // root folder, 4 the memory-card root folder, any other kind the base folder.
    virtual std::string hostRootPath(int32_t kind) = 0;
    // The host path of a guest path; empty when the file layer refuses the path.
    virtual std::string guestToHostPath(std::string_view guestPath) = 0;
    // Host files opened for reading: handle 0 is a failure.
    virtual uint64_t openHostFile(const std::string& hostPath) = 0;
    virtual bool hostFileSize(uint64_t handle, uint64_t& size) = 0;
    virtual bool readHostFile(uint64_t handle, int64_t offset, void* buffer, uint64_t count,
                              uint64_t& bytesRead) = 0;
    virtual void closeHostFile(uint64_t handle) = 0;
    // Runs a memory-card routine and answers its result.
    virtual int32_t memoryCardCall(const IopMemoryCardRequest& request) = 0;
    // Whether the guest function table holds a host function for an EE pc.
    virtual bool isGuestFunction(uint32_t eePc) = 0;
    // A request the EE side does not serve: false, and 0 in the out-value when one is given.
    virtual bool unsupported(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                             uint32_t* out) = 0;
    // A SIF command from the IOP: the EE handler registered for the command id runs.
    virtual bool sendSifCommandToEe(uint32_t commandId, const uint8_t* packet, int64_t packetSize) = 0;
    // One line: level 2 a warning, 3 an error, any other a plain line.
    virtual void log(int32_t level, std::string_view text) = 0;
    // The whole file that a cdrom0: path names on the configured disc image (at most 64 MiB);
    // false when no image is configured, the path is of another device or the file is absent.
    virtual bool readDiscImageFile(std::string_view guestPath, std::vector<uint8_t>& bytes) {
        (void)guestPath;
        bytes.clear();
        return false;
    }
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
    ~PS2IopHostAdapter() override;

    bool readGuest(uint32_t eeAddress, void* destination, uint64_t size) override;
    bool writeGuest(uint32_t eeAddress, const void* source, uint64_t size) override;
    bool zeroGuest(uint32_t eeAddress, uint64_t size) override;
    bool translateGuest(uint32_t eeAddress, uint32_t& offset) override;
    bool readIop(uint32_t iopAddress, void* destination, uint64_t size) override;
    bool writeIop(uint32_t iopAddress, const void* source, uint64_t size) override;
    bool zeroIop(uint32_t iopAddress, uint64_t size) override;
    bool iopRangeValid(uint32_t iopAddress, uint32_t& physical) override;
    uint32_t allocScratchBlock(int32_t kind) override;
    uint32_t guestAlloc(uint32_t size, uint32_t alignment) override;
    void guestFree(uint32_t eeAddress) override;
    void soundRpc(uint32_t sid, uint32_t function, vexa::iop::IopGuestRange send,
                  vexa::iop::IopGuestRange receive) override;
    std::string hostRootPath(int32_t kind) override;
    std::string guestToHostPath(std::string_view guestPath) override;
    uint64_t openHostFile(const std::string& hostPath) override;
    bool hostFileSize(uint64_t handle, uint64_t& size) override;
    bool readHostFile(uint64_t handle, int64_t offset, void* buffer, uint64_t count,
                      uint64_t& bytesRead) override;
    void closeHostFile(uint64_t handle) override;
    int32_t memoryCardCall(const vexa::iop::IopMemoryCardRequest& request) override;
    bool isGuestFunction(uint32_t eePc) override;
    bool unsupported(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                     uint32_t* out) override;
    bool sendSifCommandToEe(uint32_t commandId, const uint8_t* packet, int64_t packetSize) override;
    void log(int32_t level, std::string_view text) override;
    bool readDiscImageFile(std::string_view guestPath, std::vector<uint8_t>& bytes) override;

    PS2Runtime* runtime() const { return runtime_; }
    // The innermost binding of a live guard (only meaningful on the thread that holds it).
    const IopEeBinding& currentBinding() const { return binding_; }
    // Serves the IOP's memory-card server: runs card routine index (0 sceMcInit, 1 sceMcGetInfo,
    // 2 sceMcOpen, 3 sceMcClose, 4 sceMcSeek, 5 sceMcRead, 6 sceMcWrite, 7 sceMcFlush,
    // 8 sceMcChdir, 9 sceMcGetDir, 10 sceMcSetFileInfo, 11 sceMcDelete, 12 sceMcFormat,
    // 13 sceMcUnformat, 14 sceMcMkdir) on a fresh guest context with a0..t0 = args, and answers
    // the result the routine recorded (-4 for another index). The result is consumed: the
    // game's next sceMcSync still hands out the game's own.
    int32_t callMemoryCard(uint32_t index, const std::array<uint32_t, 5>& args);

private:
    friend class IopHostEeGuard;

    struct HostFile {
        std::FILE* stream = nullptr;
        uint64_t size = 0;
    };
    // The bound guest RAM, else the runtime's.
    uint8_t* memoryBase() const;

    PS2Runtime* runtime_;
    std::recursive_mutex eeLock_;
    std::mutex fileLock_;
    std::unordered_map<uint64_t, HostFile> files_;
    uint64_t nextHandle_ = 1;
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
