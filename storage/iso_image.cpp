// ISO9660 lookups for the disc device.
#include "storage/iso_image.h"
#include "runtime/host_ram_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/engine_log.h"
#include "runtime/host_paths.h"

namespace {

// ISO9660 reserves sectors 0 to 15 as the system area, and the volume descriptors begin at sector
// 16.
constexpr uint64_t kVolumeDescriptorOffset = 16ull * IsoImage::kSectorSize;

// Puts the value together byte by byte, so neither the host's byte order nor the alignment of p
// matters: 00 08 00 00 gives 2048.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// Null means the walk result is not one of the three malformed-record cases.
const char* isoWalkProblem(IsoWalkResult result) {
    switch (result) {
    case IsoWalkResult::RecordTooShort: return "record troppo corto";
    case IsoWalkResult::RecordOverrunsExtent: return "record oltre la fine della directory";
    case IsoWalkResult::IdentifierOverrunsRecord: return "identificatore piu' lungo del suo record";
    default: return nullptr;
    }
}

// Brings names to one form, so that a wanted name and a record's identifier can be compared
// directly: "readme.;1" and "README" both become "README". The version goes first, since the
// trailing dot only comes last once it is cut.
std::string isoElementName(std::string_view identifier) {
    std::string out(identifier.substr(0, identifier.find(';')));
    if (!out.empty() && out.back() == '.') out.pop_back();
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

IsoImage::~IsoImage() {
    if (fd_ >= 0) ::close(fd_);
}

// open_ is set only after all checks have passed, and find() depends on it. After a failure the
// descriptor may stay open until the next open() or the destructor.
bool IsoImage::open(const std::string& imagePath) {
    open_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat info{};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
    // Must be set before the read below, which checks its range against this size.
    imageSize_ = static_cast<uint64_t>(info.st_size);
    uint8_t pvd[IsoImage::kSectorSize];
    if (!read(kVolumeDescriptorOffset, pvd, sizeof(pvd))) return false;
    // Type 1 is the primary volume descriptor, and "CD001" is the identifier the standard puts in
    // every descriptor.
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    // The root's directory record is embedded in the descriptor at byte 156. Its extent sector is
    // at byte 2 and its length at byte 10; ISO9660 stores both in either byte order, little-endian
    // first.
    const uint8_t* rootRecord = pvd + 156;
    root_.offset = uint64_t{le32(rootRecord + 2)} * kSectorSize;
    root_.size = le32(rootRecord + 10);
    root_.isDirectory = true;
    open_ = true;
    return true;
}

// Delivers all size bytes or false. The range test subtracts instead of adding, so offset plus
// size cannot overflow. pread takes its own offset and leaves the descriptor's position alone.
bool IsoImage::read(uint64_t offset, void* destination, uint64_t size) {
    if (fd_ < 0 || offset > imageSize_ || size > imageSize_ - offset) return false;
    const HostRamWrite kernelWrite(destination, static_cast<size_t>(size));
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, static_cast<uint8_t*>(destination) + done, static_cast<size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes inside the checked range means the file has become shorter since open(), and
        // the loop would not end without this exit.
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool IsoImage::findInDirectory(const IsoEntry& directory, std::string_view name, IsoEntry& entry) {
    // The limit is tested before the buffer is allocated, because the size comes from the image
    // itself.
    if (!directory.isDirectory || directory.size > kMaxIsoDirectoryBytes) return false;
    std::vector<uint8_t> data(static_cast<size_t>(directory.size));
    if (!read(directory.offset, data.data(), data.size())) return false;
    const std::string wanted = isoElementName(name);
    bool found = false;
    walkIsoDirectory(data.data(), data.size(), [&](const IsoRecord& r) {
        // Both names go through isoElementName, so case and version suffix play no part in the
        // match.
        if (isoElementName(r.identifier) != wanted) return true;
        entry.offset = uint64_t{r.lbn} * kSectorSize;
        entry.size = r.size;
        entry.isDirectory = r.isDirectory;
        // A matching record counts only if its whole extent lies in the image. In an image of
        // 1000000 bytes, an extent at 999424 may hold 576 bytes and no more.
        found = entry.offset <= imageSize_ && entry.size <= imageSize_ - entry.offset;
        return false;
    });
    return found;
}

// Goes down one directory per element and reads each from the image. Empty elements are skipped,
// so an empty path yields the root. entry is written only on success.
bool IsoImage::find(std::string_view path, IsoEntry& entry) {
    if (!open_) return false;
    IsoEntry current = root_;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty()) {
            IsoEntry next;
            // Also fails when a file stands in the middle of the path, since findInDirectory
            // accepts only directories.
            if (!findInDirectory(current, part, next)) return false;
            current = next;
        }
        start = end + 1;
    }
    entry = current;
    return true;
}

// Returns an empty string when no problem is found, otherwise the text for the user. It uses a
// descriptor of its own, closed before the results are judged, and tests from the most basic fault
// onwards so that the first message names the cause.
std::string discImageProblem(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("non si apre (") + std::strerror(errno) + ")";
    struct stat info{};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const uint64_t bytes = regular ? static_cast<uint64_t>(info.st_size) : 0;
    uint8_t pvd[IsoImage::kSectorSize];
    const bool read = regular && bytes >= kVolumeDescriptorOffset + sizeof pvd &&
                      ::pread(fd, pvd, sizeof pvd, static_cast<off_t>(kVolumeDescriptorOffset)) ==
                          static_cast<ssize_t>(sizeof pvd);
    ::close(fd);
    if (!regular) return "non e' un file";
    if (bytes < kVolumeDescriptorOffset + sizeof pvd)
        return "troppo corta (" + std::to_string(bytes) + " byte; un'immagine ISO9660 ne ha almeno " +
               std::to_string(kVolumeDescriptorOffset + sizeof pvd) + ")";
    if (!read) return std::string("non si legge (") + std::strerror(errno) + ")";
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return "nessun descrittore di volume primario ISO9660 al settore 16";
    // Rounds down, so a partial last sector does not count: a file of 1000 sectors and 100 bytes
    // is reported as cut short if the volume, whose size stands at byte 80 of the descriptor,
    // claims 1001.
    const uint64_t sectors = bytes / IsoImage::kSectorSize;
    const uint32_t volumeSectors = le32(pvd + 80);
    if (volumeSectors > sectors)
        return "tagliata: il volume conta " + std::to_string(volumeSectors) + " settori, l'immagine " +
               std::to_string(sectors);
    // Held in 64 bits because the product below can exceed 32 bits, as any image beyond 4 GiB
    // shows.
    const uint64_t rootLbn = le32(pvd + 156 + 2), rootBytes = le32(pvd + 156 + 10);
    if (rootBytes == 0 || rootLbn * IsoImage::kSectorSize + rootBytes > bytes)
        return "tagliata: la directory radice (settore " + std::to_string(rootLbn) + ") non e' nell'immagine";
    return {};
}

bool useDiscImage(const std::filesystem::path& path) {
    // The image is configured either way: a cut-short one still serves the sectors it holds, and
    // a read past them fails as a read.
    const std::string problem = discImageProblem(path);
    if (!problem.empty()) {
        const std::string line = "[gvr] " + path.string() + " non e' un'immagine del disco: " + problem +
                                 "; la si usa lo stesso per i settori che ha\n";
        std::fputs(line.c_str(), stderr);
        engineLogAppend(line);
    }
    // Changes a copy and sets it back whole, so the other configured paths keep their values.
    HostPathConfig config = hostPathConfig();
    config.discImagePath = path;
    setHostPathConfig(config);
    std::printf("[gvr] immagine del disco: %s\n", hostPathConfig().discImagePath.string().c_str());
    // Tells whether the checks passed, not whether the image is in use: the path has been
    // configured in both cases.
    return problem.empty();
}
