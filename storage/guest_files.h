// The host file layer behind the guest's file calls: open files of the host folders, of the
// disc image and of rom0:, the table of open guest files, and path status.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/guest_paths.h"

class RomFileTable;

// Open flags of the guest's file calls.
namespace guest_open_flags {
inline constexpr uint32_t kAccessMask = 0x0003;  // 1 read, 2 write, 3 both
inline constexpr uint32_t kRead = 0x0001;
inline constexpr uint32_t kWrite = 0x0002;
inline constexpr uint32_t kAppend = 0x0100;
inline constexpr uint32_t kCreate = 0x0200;
inline constexpr uint32_t kTruncate = 0x0400;
inline constexpr uint32_t kExclusive = 0x0800;
}  // namespace guest_open_flags

// One open guest file. Results are byte counts or positions, negative on an error.
class IPS2OpenFile {
public:
    virtual ~IPS2OpenFile() = default;
    virtual int64_t read(void* destination, uint64_t count) = 0;
    virtual int64_t write(const void* source, uint64_t count) = 0;
    virtual int64_t seek(int64_t offset, int whence) = 0;
};

// A host file, opened with the guest's flags mapped onto the host's (read and write, append,
// create, truncate as the console's C library modes "rb", "r+b", "wb", "w+b", "ab", "a+b").
// Seeks take offsets of the guest's signed 32-bit range only.
class HostOpenFile final : public IPS2OpenFile {
public:
    static std::unique_ptr<HostOpenFile> open(const std::string& hostPath, uint32_t flags);
    ~HostOpenFile() override;
    int64_t read(void* destination, uint64_t count) override;
    int64_t write(const void* source, uint64_t count) override;
    int64_t seek(int64_t offset, int whence) override;

private:
    explicit HostOpenFile(int fd) : fd_(fd) {}
    int fd_;
};

// A read-only file held in memory (rom0: files).
class MemoryOpenFile final : public IPS2OpenFile {
public:
    explicit MemoryOpenFile(std::vector<uint8_t> data) : data_(std::move(data)) {}
    int64_t read(void* destination, uint64_t count) override;
    int64_t write(const void*, uint64_t) override { return -1; }
    int64_t seek(int64_t offset, int whence) override;

private:
    std::vector<uint8_t> data_;
    uint64_t position_ = 0;
};

// Opens a cdrom0:/cdrom: relative path on the disc image for reading; null when the image does
// not open or has no such file.
std::unique_ptr<IPS2OpenFile> openDiscFile(const std::string& imagePath, std::string_view relative);

// One open guest file: the file, the device name of its parsed path and the path as the guest
// passed it.
struct OpenGuestFile {
    std::unique_ptr<IPS2OpenFile> file;
    std::string device;
    std::string guestPath;
};

struct GuestFileTable {
    std::mutex mutex;
    std::unordered_map<int, OpenGuestFile> files;
    int32_t nextFd = 3;
};

// One row of the listing of open files.
struct OpenGuestFileInfo {
    int32_t fd = 0;
    std::string device;
    std::string path;
};

// The disc image that cdrom paths are read from (the host path configuration's); empty: the
// cdrom root folder serves them.
std::string configuredDiscImage();

int openGuestFile(GuestFileTable& table, std::string_view path, uint32_t flags,
                  const GuestDeviceRoots& roots, const RomFileTable& romFiles);
int closeGuestFile(GuestFileTable& table, int descriptor);
int64_t readGuestFile(GuestFileTable& table, int descriptor, void* buffer, uint64_t count);
int64_t writeGuestFile(GuestFileTable& table, int descriptor, const void* buffer, uint64_t count);
int64_t seekGuestFile(GuestFileTable& table, int descriptor, int64_t offset, int whence);
// The open descriptors, for the engine panel; taken under the table's mutex.
std::vector<OpenGuestFileInfo> listOpenGuestFiles(GuestFileTable& table);

struct GuestFileStat {
    bool isDirectory = false;
    bool readOnly = false;
    uint64_t size = 0;
    int64_t createTime = 0;  // seconds since 1970-01-01 UTC; the three hold the same value
    int64_t accessTime = 0;
    int64_t modifyTime = 0;
};

bool statGuestPath(std::string_view path, const GuestDeviceRoots& roots, const RomFileTable& romFiles,
                   GuestFileStat& out);
