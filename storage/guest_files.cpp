// Open guest files and their table.
#include "storage/guest_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>

#include "iop/rom_file_table.h"
#include "runtime/host_paths.h"
#include "storage/iso_image.h"
#include "storage/memcard.h"
#include "runtime/host_ram_write.h"

namespace {

// A file of the disc image: a window of the image, read through its own stream.
class DiscOpenFile final : public IPS2OpenFile {
public:
    // Takes sole ownership of the image, so each open disc file has its own host descriptor and
    // its own position, and destroying this object releases both.
    DiscOpenFile(std::unique_ptr<IsoImage> image, const IsoEntry& entry)
        : image_(std::move(image)), entry_(entry) {}
    // Clamps the count to what is left of the file: with size 5000, position 4096 and count 2048,
    // n is 904. The position moves only after the whole piece has arrived, so a failed read can be
    // repeated from the same place.
    int64_t read(void* destination, uint64_t count) override {
        // Must stay ahead of the subtraction below. seek() accepts positions past the end, and the
        // unsigned difference would then wrap to a huge count.
        if (position_ >= entry_.size) return 0;
        const uint64_t n = std::min(count, entry_.size - position_);
        if (!image_->read(entry_.offset + position_, destination, n)) return -1;
        position_ += n;
        return static_cast<int64_t>(n);
    }
    int64_t write(const void*, uint64_t) override { return -1; }
    // Whence 0, 1 and 2 count from the start, the position and the end. A target past the end is
    // accepted and the next read gives 0; a target before the start gives -1 and leaves the
    // position alone. With size 100 and whence 2, offset -10 gives 90 and offset -101 is refused.
    int64_t seek(int64_t offset, int whence) override {
        int64_t base = 0;
        if (whence == 1) base = static_cast<int64_t>(position_);
        else if (whence == 2) base = static_cast<int64_t>(entry_.size);
        else if (whence != 0) return -1;
        if (offset < 0 && base + offset < 0) return -1;
        position_ = static_cast<uint64_t>(base + offset);
        return static_cast<int64_t>(position_);
    }

private:
    std::unique_ptr<IsoImage> image_;
    IsoEntry entry_;
    uint64_t position_ = 0;
};

// Create, truncate and append count as writing even when the access bits ask for reading only,
// because each of them implies a change that the disc image cannot take.
bool writeRequested(uint32_t flags) {
    return (flags & guest_open_flags::kWrite) != 0 ||
           (flags & (guest_open_flags::kCreate | guest_open_flags::kTruncate | guest_open_flags::kAppend)) != 0;
}

// The epoch of file_clock is up to the library, so the time goes through the system clock before
// its seconds are counted from 1970.
int64_t toSeconds(std::filesystem::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

namespace {

// The C library mode the flags choose, as open(2) flags.
int hostFlagsFor(uint32_t flags) {
    using namespace guest_open_flags;
    // Exclusive is not looked at here; HostOpenFile::open settles it before any host open takes
    // place.
    const bool append = flags & kAppend, create = flags & kCreate, truncate = flags & kTruncate;
    // In both writing cases the order of the tests matters when flags are combined: for read and
    // write truncate wins over append, for write alone append wins over truncate.
    switch (flags & kAccessMask) {
    case kRead | kWrite:
        if (truncate) return O_RDWR | O_CREAT | O_TRUNC;    // "w+b"
        if (append) return O_RDWR | O_CREAT | O_APPEND;     // "a+b"
        // O_CREAT is left out even if create was asked for. An existing file keeps its contents
        // this way, and HostOpenFile::open makes a missing one in a second attempt.
        return O_RDWR;                                      // "r+b"
    case kWrite:
        if (append) return O_WRONLY | O_CREAT | O_APPEND;   // "ab"
        // Create alone is enough to empty an existing file when the access is write only: 0x0202
        // truncates, while 0x0203 in the case above does not.
        if (create || truncate) return O_WRONLY | O_CREAT | O_TRUNC;  // "wb"
        return O_RDWR;                                      // "r+b"
    default: return O_RDONLY;                               // "rb"
    }
}

// Opening a directory with O_RDONLY succeeds on POSIX hosts, so the type is checked on the
// descriptor afterwards. The mode 0644 applies only when the call creates the file, and the
// process umask still reduces it.
int openRegular(const std::string& hostPath, int hostFlags) {
    const int fd = ::open(hostPath.c_str(), hostFlags | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Looks at the path first, because both the exclusive test and the second open attempt depend on
// whether the file was there. Null stands for every kind of failure.
std::unique_ptr<HostOpenFile> HostOpenFile::open(const std::string& hostPath, uint32_t flags) {
    using namespace guest_open_flags;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(hostPath, ec);
    // A missing file is an ordinary answer here and may still be created. Any other status error
    // ends the open, since existence would then be unknown.
    if (ec && status.type() != std::filesystem::file_type::not_found) return nullptr;
    const bool exists = status.type() != std::filesystem::file_type::not_found &&
                        status.type() != std::filesystem::file_type::none;
    if ((flags & kCreate) && (flags & kExclusive) && exists) return nullptr;
    // For flags 0x0203 this first try is a plain O_RDWR, which fails on a missing file; the retry
    // below then creates it. The retry requires !exists, so a file that is present but cannot be
    // opened is not retried with O_TRUNC.
    int fd = openRegular(hostPath, hostFlagsFor(flags));
    // Read and write with create: "r+b" needs the file, so a missing one is made with "w+b".
    if (fd < 0 && !exists && (flags & 0x0703u) == 0x0203u) fd = openRegular(hostPath, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0) return nullptr;
    // The constructor is private and out of reach of std::make_unique. From here the object owns
    // the descriptor and its destructor closes it.
    return std::unique_ptr<HostOpenFile>(new HostOpenFile(fd));
}

HostOpenFile::~HostOpenFile() { ::close(fd_); }

// Repeats the host read until count bytes are in or the file ends, so a short result means end of
// file and not a partial transfer. An interrupted call is retried; any other error gives -1 even
// if earlier rounds delivered bytes.
int64_t HostOpenFile::read(void* destination, uint64_t count) {
    if (!destination && count > 0) return -1;
    // Stays in scope until the function returns and so spans every ::read of the loop.
    const HostRamWrite kernelWrite(destination, static_cast<size_t>(count));
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, static_cast<uint8_t*>(destination) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;  // end of file
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Returns either the full count or -1, never a partial count. A host write that takes 0 bytes
// counts as an error, as the loop would otherwise repeat without progress.
int64_t HostOpenFile::write(const void* source, uint64_t count) {
    if (!source && count > 0) return -1;
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, static_cast<const uint8_t*>(source) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

// The limits apply to the resulting position as well as to the offset: an offset of 1 from
// position INT32_MAX gives -1.
int64_t HostOpenFile::seek(int64_t offset, int whence) {
    const int hostWhence = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (hostWhence < 0 || offset < INT32_MIN || offset > INT32_MAX) return -1;
    const off_t p = ::lseek(fd_, static_cast<off_t>(offset), hostWhence);
    return p < 0 || p > INT32_MAX ? -1 : static_cast<int64_t>(p);
}

// The end test comes before the unsigned subtraction, and a count beyond the end is cut to the
// bytes left.
int64_t MemoryOpenFile::read(void* destination, uint64_t count) {
    if (!destination && count > 0) return -1;
    if (position_ >= data_.size()) return 0;
    const uint64_t n = std::min<uint64_t>(count, data_.size() - position_);
    std::copy_n(data_.data() + position_, n, static_cast<uint8_t*>(destination));
    position_ += n;
    return static_cast<int64_t>(n);
}

// Stricter than the disc file: the target may equal the size but not exceed it. For 100 bytes,
// whence 2 with offset 0 gives 100 and the next read returns 0, while offset 1 gives -1 and keeps
// the old position.
int64_t MemoryOpenFile::seek(int64_t offset, int whence) {
    int64_t base = 0;
    if (whence == 1) base = static_cast<int64_t>(position_);
    else if (whence == 2) base = static_cast<int64_t>(data_.size());
    else if (whence != 0) return -1;
    const int64_t target = base + offset;
    if (target < 0 || static_cast<uint64_t>(target) > data_.size()) return -1;
    position_ = static_cast<uint64_t>(target);
    return target;
}

// An empty clean path names the root directory, which cannot be opened as a file. The image is
// opened anew for each file, so files share no host descriptor.
std::unique_ptr<IPS2OpenFile> openDiscFile(const std::string& imagePath, std::string_view relative) {
    std::string clean;
    if (!confineRelativePath(relative, clean) || clean.empty()) return nullptr;
    auto image = std::make_unique<IsoImage>();
    if (!image->open(imagePath)) return nullptr;
    IsoEntry entry;
    if (!image->find(clean, entry) || entry.isDirectory) return nullptr;
    return std::make_unique<DiscOpenFile>(std::move(image), entry);
}

// Asked again at each open and status call, so a newly configured image serves the next call while
// files already open keep reading from their own.
std::string configuredDiscImage() { return hostPathConfig().discImagePath.string(); }

// The path kind picks the source, and every failure gives -1. The file is opened before the table
// is locked, so a slow host open does not hold up calls on other descriptors.
int openGuestFile(GuestFileTable& table, std::string_view path, uint32_t flags,
                  const GuestDeviceRoots& roots, const RomFileTable& romFiles) {
    const ParsedGuestPath parsed = parseGuestPath(path);
    std::unique_ptr<IPS2OpenFile> file;
    if (parsed.kind == GuestPathKind::Unknown) return -1;
    if (parsed.kind == GuestPathKind::Rom) {
        // Read access only, neither create nor truncate.
        std::vector<uint8_t> data;
        // The mask 0x0603 covers the access, create and truncate bits, and only plain read may
        // remain: 0x0001 passes, 0x0003 and 0x0201 are refused.
        if ((flags & 0x0603u) != guest_open_flags::kRead || !romFiles.readFile(parsed.relative, data)) return -1;
        file = std::make_unique<MemoryOpenFile>(std::move(data));
    } else if (parsed.kind == GuestPathKind::Cdrom && !configuredDiscImage().empty()) {
        if (writeRequested(flags)) return -1;
        file = openDiscFile(configuredDiscImage(), parsed.relative);
    } else {
        std::string hostPath;
        if (!resolveGuestHostPath(path, roots, hostPath)) return -1;
        // A card file the card library holds open is read as it stands in memory.
        if (parsed.kind == GuestPathKind::MemoryCard && !commitOpenMemoryCardFile(hostPath)) return -1;
        file = HostOpenFile::open(hostPath, flags);
    }
    if (!file) return -1;
    std::lock_guard lock(table.mutex);
    // Descriptors start at 3 even if nextFd holds less, which keeps 0 to 2 out of the table.
    const int32_t fd = std::max(table.nextFd, 3);
    if (fd == std::numeric_limits<int32_t>::max()) return -1;
    // The counter only goes up here and closing does not lower it, so a stale descriptor finds no
    // entry instead of another file.
    table.nextFd = fd + 1;
    table.files.emplace(fd, OpenGuestFile{std::move(file), parsed.device, std::string(path)});
    return fd;
}

// Erasing the entry destroys its file object, which closes the host descriptor. A second close of
// the same number finds nothing and gives -1.
int closeGuestFile(GuestFileTable& table, int descriptor) {
    std::lock_guard lock(table.mutex);
    return table.files.erase(descriptor) == 1 ? 0 : -1;
}

// The lock is held through the transfer: another thread can neither close the file under the read
// nor move its position meanwhile. The price is that calls on all files of the table wait for each
// other.
int64_t readGuestFile(GuestFileTable& table, int descriptor, void* buffer, uint64_t count) {
    std::lock_guard lock(table.mutex);
    auto it = table.files.find(descriptor);
    return it == table.files.end() ? -1 : it->second.file->read(buffer, count);
}

int64_t writeGuestFile(GuestFileTable& table, int descriptor, const void* buffer, uint64_t count) {
    std::lock_guard lock(table.mutex);
    auto it = table.files.find(descriptor);
    return it == table.files.end() ? -1 : it->second.file->write(buffer, count);
}

int64_t seekGuestFile(GuestFileTable& table, int descriptor, int64_t offset, int whence) {
    std::lock_guard lock(table.mutex);
    auto it = table.files.find(descriptor);
    return it == table.files.end() ? -1 : it->second.file->seek(offset, whence);
}

// The rows are copies and stay valid after the lock is released. Their order is that of an
// unordered map, so a caller that needs sorted descriptors must sort them.
std::vector<OpenGuestFileInfo> listOpenGuestFiles(GuestFileTable& table) {
    std::lock_guard lock(table.mutex);
    std::vector<OpenGuestFileInfo> rows;
    rows.reserve(table.files.size());
    for (const auto& [fd, entry] : table.files) rows.push_back({fd, entry.device, entry.guestPath});
    return rows;
}

// Chooses the source by the same kinds as openGuestFile. Files from rom0: and from the image are
// reported read only and keep the zero times set at the start.
bool statGuestPath(std::string_view path, const GuestDeviceRoots& roots, const RomFileTable& romFiles,
                   GuestFileStat& out) {
    // Cleared first, so a false return leaves default values and nothing from an earlier query.
    out = GuestFileStat{};
    const ParsedGuestPath parsed = parseGuestPath(path);
    if (parsed.kind == GuestPathKind::Unknown) return false;
    if (parsed.kind == GuestPathKind::Rom) {
        uint64_t size = 0;
        if (!romFiles.fileSize(parsed.relative, size)) return false;
        out.size = size;
        out.readOnly = true;
        return true;
    }
    if (parsed.kind == GuestPathKind::Cdrom && !configuredDiscImage().empty()) {
        std::string clean;
        // An empty clean path is allowed here, unlike in openDiscFile: find() then yields the
        // root, and the bare device is reported as a directory.
        if (!confineRelativePath(parsed.relative, clean)) return false;
        IsoImage image;
        IsoEntry entry;
        if (!image.open(configuredDiscImage()) || !image.find(clean, entry)) return false;
        out.isDirectory = entry.isDirectory;
        out.size = entry.isDirectory ? 0 : entry.size;
        out.readOnly = true;
        return true;
    }
    std::string hostPath;
    if (!resolveGuestHostPath(path, roots, hostPath)) return false;
    // Comes before the host status is taken. A failure is ignored and the status of the file on
    // the host is reported, whereas openGuestFile refuses in that case.
    if (parsed.kind == GuestPathKind::MemoryCard) (void)commitOpenMemoryCardFile(hostPath);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(hostPath, ec);
    if (ec || !std::filesystem::exists(status)) return false;
    if (std::filesystem::is_directory(status)) {
        out.isDirectory = true;
    } else {
        const uintmax_t size = std::filesystem::file_size(hostPath, ec);
        if (ec) return false;
        out.size = size;
    }
    // A time that cannot be read becomes 0 and does not fail the call, since kind and size are
    // already known.
    const auto modified = std::filesystem::last_write_time(hostPath, ec);
    const int64_t seconds = ec ? 0 : toSeconds(modified);
    out.createTime = out.accessTime = out.modifyTime = seconds;
    // Only the owner's write bit counts: mode 0444 is read only, 0644 is not.
    out.readOnly = (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
    return true;
}
