// ISO9660 lookups for the disc device.
#include "storage/iso_image.h"
#include "runtime/host_ram_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kVolumeDescriptorOffset = 16ull * IsoImage::kSectorSize;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

const char* isoWalkProblem(IsoWalkResult result) {
    switch (result) {
    case IsoWalkResult::RecordTooShort: return "record troppo corto";
    case IsoWalkResult::RecordOverrunsExtent: return "record oltre la fine della directory";
    case IsoWalkResult::IdentifierOverrunsRecord: return "identificatore piu' lungo del suo record";
    default: return nullptr;
    }
}

std::string isoElementName(std::string_view identifier) {
    std::string out(identifier.substr(0, identifier.find(';')));
    if (!out.empty() && out.back() == '.') out.pop_back();
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

IsoImage::~IsoImage() {
    if (fd_ >= 0) ::close(fd_);
}

bool IsoImage::open(const std::string& imagePath) {
    open_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat info{};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
    imageSize_ = static_cast<uint64_t>(info.st_size);
    uint8_t pvd[IsoImage::kSectorSize];
    if (!read(kVolumeDescriptorOffset, pvd, sizeof(pvd))) return false;
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    const uint8_t* rootRecord = pvd + 156;
    root_.offset = uint64_t{le32(rootRecord + 2)} * kSectorSize;
    root_.size = le32(rootRecord + 10);
    root_.isDirectory = true;
    open_ = true;
    return true;
}

bool IsoImage::read(uint64_t offset, void* destination, uint64_t size) {
    if (fd_ < 0 || offset > imageSize_ || size > imageSize_ - offset) return false;
    const HostRamWrite kernelWrite(destination, static_cast<size_t>(size));
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, static_cast<uint8_t*>(destination) + done, static_cast<size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool IsoImage::findInDirectory(const IsoEntry& directory, std::string_view name, IsoEntry& entry) {
    if (!directory.isDirectory || directory.size > kMaxIsoDirectoryBytes) return false;
    std::vector<uint8_t> data(static_cast<size_t>(directory.size));
    if (!read(directory.offset, data.data(), data.size())) return false;
    const std::string wanted = isoElementName(name);
    bool found = false;
    walkIsoDirectory(data.data(), data.size(), [&](const IsoRecord& r) {
        if (isoElementName(r.identifier) != wanted) return true;
        entry.offset = uint64_t{r.lbn} * kSectorSize;
        entry.size = r.size;
        entry.isDirectory = r.isDirectory;
        found = entry.offset <= imageSize_ && entry.size <= imageSize_ - entry.offset;
        return false;
    });
    return found;
}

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
            if (!findInDirectory(current, part, next)) return false;
            current = next;
        }
        start = end + 1;
    }
    entry = current;
    return true;
}
