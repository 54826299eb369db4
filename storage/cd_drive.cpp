// Disc sectors from mapped loose files and from the disc image, and the drive state.
#include "storage/cd_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "runtime/host_paths.h"
#include "storage/cd_internal.h"
#include "runtime/host_ram_write.h"

namespace {

// Turns a run of disc sectors into bytes from a mapped loose file or, failing that, from the disc
// image. A read looks up the sector number in the registry first, checks image requests against
// the cached image size, then reads through one shared host-file routine that zero-fills short
// data and sets the drive's error flag. Registry, image descriptor and drive state are
// function-local statics, and the accessors and readers here take no lock themselves, so callers
// hold the CD mutex around them.
struct Registry {
    MappedCdFileRegistry byKey;
    // Points at the values inside byKey; unordered_map keeps element addresses through a rehash,
    // so adding entries leaves these pointers valid.
    std::map<uint32_t, const MappedCdFile*> byFirstLbn;  // ranges never overlap
};

Registry& registry() {
    static Registry r;
    return r;
}

// The disc image stays open between reads (one descriptor, reopened when the path changes):
// opening it per read would cost more than the read itself.
struct ImageHandle {
    std::filesystem::path path;
    int fd = -1;
};

ImageHandle& imageHandle() {
    static ImageHandle h;
    return h;
}

// Returns the cached descriptor while the path is unchanged. An empty path serves as the close
// request: the old descriptor is closed, opening "" fails, and the handle is left at -1 with no
// path. A failed open is not remembered, so the next call tries again.
int imageDescriptor(const std::filesystem::path& path) {
    ImageHandle& h = imageHandle();
    if (h.fd >= 0 && h.path.native() == path.native()) return h.fd;
    if (h.fd >= 0) ::close(h.fd);
    h.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    h.path = h.fd >= 0 ? path : std::filesystem::path{};
    return h.fd;
}

bool timingReportOn() {
    static const bool on = std::getenv("GVR_CDTEMPI") != nullptr || std::getenv("GVR_TEMPI") != nullptr;
    return on;
}

// Reports reads slower than 2 ms however the read is left.
struct ReadTimer {
    // Filled by position as {offset, size}; start then takes its default, the moment of
    // construction.
    uint64_t offset, size;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~ReadTimer() {
        if (!timingReportOn()) return;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms > 2.0)
            std::fprintf(stderr, "[cd] read %zu KB at %.1f MB: %.1f ms\n", static_cast<size_t>(size / 1024),
                         static_cast<double>(offset) / 1048576.0, ms);
    }
};

// Reads size bytes; what lies past the end of the file reads as zero. False when a read fails.
bool preadAll(int fd, uint64_t offset, uint8_t* dst, uint64_t size) {
    const HostRamWrite kernelWrite(dst, static_cast<size_t>(size));
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, dst + done, static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of file: leave the loop and let the memset below clear the remainder.
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    std::memset(dst + done, 0, static_cast<size_t>(size - done));
    return true;
}

}  // namespace

std::recursive_mutex& cdStateMutex() {
    static std::recursive_mutex m;
    return m;
}

CdDriveState& cdDriveState() {
    static CdDriveState s;
    return s;
}

const MappedCdFileRegistry& mappedCdFileRegistry() { return registry().byKey; }

// A key that is already present keeps its first entry, which is returned; the LBN index is touched
// only on a real insertion.
const MappedCdFile& addMappedCdFile(const std::string& key, MappedCdFile file) {
    Registry& r = registry();
    auto [it, inserted] = r.byKey.emplace(key, std::move(file));
    if (inserted) r.byFirstLbn[it->second.firstLbn] = &it->second;
    return it->second;
}

const MappedCdFile* findMappedCdFile(uint32_t lbn) {
    const Registry& r = registry();
    // upper_bound gives the first range starting after lbn, so the one before it is the only
    // candidate. With a 3-sector file at 0x100000, LBN 0x100002 gives 2 < 3 and matches, while
    // 0x100003 gives 3 and returns null.
    auto it = r.byFirstLbn.upper_bound(lbn);
    if (it == r.byFirstLbn.begin()) return nullptr;
    --it;
    const MappedCdFile* f = it->second;
    return lbn - f->firstLbn < f->sectorCount ? f : nullptr;
}

bool cdImageSectorCount(uint64_t& sectors) {
    sectors = 0;
    const std::filesystem::path& path = hostPathConfig().discImagePath;
    if (path.empty()) return false;
    CdDriveState& d = cdDriveState();
    if (d.imageSizeValid && d.imageSizePath.native() == path.native()) {
        // Division drops a partial last sector: 5000 bytes count as 2 sectors.
        sectors = d.imageBytes / kCdSectorSize;
        return true;
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    d.imageSizePath = path;
    // A failed size query is stored as not valid, so the next call asks the file system again.
    d.imageSizeValid = ec ? 0 : 1;
    d.imageBytes = ec ? 0 : static_cast<uint64_t>(size);
    if (ec) return false;
    sectors = d.imageBytes / kCdSectorSize;
    return true;
}

bool readHostFileRange(const std::filesystem::path& path, uint64_t offset, uint8_t* dst, uint64_t size) {
    ReadTimer timer{offset, size};
    CdDriveState& d = cdDriveState();
    if (!dst) {
        d.errorFlag = 1;
        return false;
    }
    const bool isImage = path.native() == hostPathConfig().discImagePath.native();
    const int fd = isImage ? imageDescriptor(path) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && preadAll(fd, offset, dst, size);
    if (fd >= 0 && !isImage) ::close(fd);
    if (!ok) {
        std::memset(dst, 0, static_cast<size_t>(size));
        // Drops the shared descriptor after a failure so that a stale one is not reused.
        if (isImage) imageDescriptor({});  // reopened on the next read
    }
    d.errorFlag = ok ? 0 : 1;
    return ok;
}

bool readCdSectorsByLbn(uint32_t lbn, uint32_t count, uint8_t* dst, uint64_t nbytes) {
    // Mapped files win over the image, and on this path count is not checked: nbytes alone sets
    // the length.
    if (const MappedCdFile* f = findMappedCdFile(lbn))
        return readHostFileRange(f->hostPath, uint64_t{lbn - f->firstLbn} * kCdSectorSize, dst, nbytes);
    const std::filesystem::path& image = hostPathConfig().discImagePath;
    CdDriveState& d = cdDriveState();
    if (image.empty()) {
        std::fprintf(stderr, "sceCdRead unresolved LBN 0x%x sectors=%u (no mapped file and no configured CD image)\n",
                     lbn, count);
        d.errorFlag = 1;
        return false;
    }
    uint64_t sectors = 0;
    // The sum is 64-bit so it cannot wrap. For a 100-sector image, LBN 99 with count 2 gives 101
    // and is refused, leaving dst untouched. When the size cannot be read, the check is skipped
    // and opening the file decides.
    if (cdImageSectorCount(sectors) && (lbn >= sectors || uint64_t{lbn} + count > sectors)) {
        d.errorFlag = 1;
        return false;
    }
    return readHostFileRange(image, uint64_t{lbn} * kCdSectorSize, dst, nbytes);
}

bool isKnownCdLbn(uint32_t lbn) {
    if (findMappedCdFile(lbn)) return true;
    uint64_t sectors = 0;
    return cdImageSectorCount(sectors) && lbn < sectors;
}

bool isKnownCdRange(uint32_t lbn, uint32_t count) {
    if (count == 0) return isKnownCdLbn(lbn);
    // A range that starts in a mapped file must also end in it, even if another file's range
    // follows directly.
    if (const MappedCdFile* f = findMappedCdFile(lbn)) return uint64_t{lbn - f->firstLbn} + count <= f->sectorCount;
    uint64_t sectors = 0;
    return cdImageSectorCount(sectors) && uint64_t{lbn} + count <= sectors;
}

namespace cd_detail {

uint32_t imageSectorFloor() {
    uint64_t sectors = 0;
    if (!cdImageSectorCount(sectors)) return 0;
    // Saturates rather than truncating, so a huge image cannot yield a small floor.
    return sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sectors);
}

void resetDrive() {
    Registry& r = registry();
    // The pointer index goes first, since clearing byKey destroys the entries it points to.
    r.byFirstLbn.clear();
    r.byKey.clear();
    cdDriveState() = CdDriveState{};
    imageDescriptor({});
}

}  // namespace cd_detail

void resetCdLayerForTests() {
    std::lock_guard lock(cdStateMutex());
    // Waiting comes before the resets, so the background build is finished when the indexes are
    // cleared.
    cd_detail::waitForIndexPrefetch();
    cd_detail::resetDrive();
    cd_detail::resetStream();
    cd_detail::resetLooseFiles();
    cd_detail::resetIsoIndex();
}
