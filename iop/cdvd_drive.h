// The IOP's CD/DVD drive library (cdvdman) at high level: sector reads from the disc image or
// from the virtual disc built from the CD root folder, file search, status answers, the
// completion callback and the control query. It works through a narrow interface to the IOP
// around it, so the import binding and the emulator core only hand it calls.
#pragma once

#include <cstdint>
#include <list>
#include <span>
#include <string>

#include "iop/cdvd_virtual_disc.h"
#include "storage/iso_index.h"

namespace vexa::iop {

// What the drive needs of the IOP around it: host files (the IopHost's), IOP memory and the
// kernel's event flags.
class IopCdDriveServices {
public:
    virtual ~IopCdDriveServices() = default;
    // kind 1: the CD root folder, kind 2: the disc image file; empty when not configured.
    virtual std::string hostRootPath(int kind) = 0;
    // A non-zero handle of a host file opened for reading, or 0.
    virtual uint64_t openHostFile(const std::string& path) = 0;
    // Reads up to count bytes at offset; false on an error, else delivered holds the bytes read.
    virtual bool readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t count, uint64_t& delivered) = 0;
    virtual void closeHostFile(uint64_t handle) = 0;

    virtual bool isWritten(uint32_t address, uint32_t size) = 0;
    virtual bool writeBlock(uint32_t address, const void* src, uint32_t size) = 0;
    virtual std::string readString(uint32_t address, size_t maxLength) = 0;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual uint8_t read8(uint32_t address) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;

    virtual uint32_t createEventFlag(uint32_t attribute, uint32_t option, uint32_t initialBits) = 0;
    virtual void setEventFlagBits(uint32_t id, uint32_t bits) = 0;
};

struct PendingCdCallback {
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t reason = 0;
    bool pending = false;
};

class IopCdDrive {
public:
    static constexpr uint32_t kReadError = 0x30;
    static constexpr uint32_t kMaxReadSectors = 1024;
    // Host files of the virtual disc kept open at once; the least recently read is closed first.
    static constexpr size_t kMaxOpenFiles = 16;

    explicit IopCdDrive(IopCdDriveServices& services) : services_(services) {}
    ~IopCdDrive();
    IopCdDrive(const IopCdDrive&) = delete;
    IopCdDrive& operator=(const IopCdDrive&) = delete;

    // Serves one cdvdman call with the caller's registers (a0-a3 in 4-7, gp in 28); writes v0
    // (register 2) and answers true, or answers false and changes nothing for a function number
    // it does not serve.
    bool handleCdvdman(uint16_t function, std::span<uint32_t, 32> registers);
    // A copy of the pending completion, whose pending flag is then cleared.
    PendingCdCallback takePendingCallback();
    void reset();

    uint32_t lastError() const { return lastError_; }
    const VirtualDisc& virtualDisc() const { return disc_; }
    size_t openFileCount() const { return openFiles_.size(); }

private:
    bool buildDisc();
    bool readSectors(uint32_t lbn, uint32_t count, uint32_t destination);
    bool readFromImage(uint64_t offset, uint8_t* dst, uint64_t size);
    int64_t readDiscFile(uint64_t entry, uint64_t offset, uint8_t* dst, uint32_t count);
    uint32_t search(uint32_t record, uint32_t pathAddress);
    bool imageIndexReady();
    uint32_t control(uint32_t code, uint32_t param);
    void raiseCompletion(uint32_t reason);
    void closeAll();

    struct OpenFile {
        uint64_t entry;
        uint64_t handle;
    };

    IopCdDriveServices& services_;
    uint32_t callbackFunction_ = 0;
    uint32_t callbackGp_ = 0;
    PendingCdCallback pending_;
    uint32_t lastError_ = 0;
    uint32_t controlMode_ = 0;
    uint32_t cdEventFlag_ = 0;
    uint64_t imageHandle_ = 0;
    std::string imagePath_;
    bool discBuilt_ = false;
    bool discReady_ = false;
    VirtualDisc disc_;
    std::list<OpenFile> openFiles_;  // most recently read first
    // The image's own directory tree, so that a search finds what a read of the image returns.
    bool imageIndexBuilt_ = false;
    bool imageIndexReady_ = false;
    IsoIndex imageIndex_;
};

}  // namespace vexa::iop
