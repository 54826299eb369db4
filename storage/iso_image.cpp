// ISO9660 lookups for the disc device.
#include "storage/iso_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kVolumeDescriptorOffset = 16ull * IsoImage::kSectorSize;
constexpr uint64_t kMaxDirectoryBytes = 16ull << 20;  // larger directories are taken as damage

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A directory record's name without its version suffix and a trailing dot, in upper case.
std::string recordName(const uint8_t* name, size_t length) {
    std::string out(reinterpret_cast<const char*>(name), length);
    if (const size_t semi = out.find(';'); semi != std::string::npos) out.resize(semi);
    if (!out.empty() && out.back() == '.') out.pop_back();
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool IsoImage::open(const std::string& imagePath) {
    open_ = false;
    file_.close();
    file_.clear();
    file_.open(imagePath, std::ios::binary);
    if (!file_) return false;
    file_.seekg(0, std::ios::end);
    const std::streamoff end = file_.tellg();
    if (end <= 0) return false;
    imageSize_ = static_cast<uint64_t>(end);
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
    if (offset > imageSize_ || size > imageSize_ - offset) return false;
    if (size == 0) return true;
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(static_cast<char*>(destination), static_cast<std::streamsize>(size));
    return static_cast<uint64_t>(file_.gcount()) == size;
}

bool IsoImage::findInDirectory(const IsoEntry& directory, std::string_view name, IsoEntry& entry) {
    if (!directory.isDirectory || directory.size > kMaxDirectoryBytes) return false;
    std::vector<uint8_t> data(static_cast<size_t>(directory.size));
    if (!read(directory.offset, data.data(), data.size())) return false;
    std::string wanted(name);
    for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const size_t semi = wanted.find(';'); semi != std::string::npos) wanted.resize(semi);
    if (!wanted.empty() && wanted.back() == '.') wanted.pop_back();
    size_t pos = 0;
    while (pos < data.size()) {
        const uint8_t length = data[pos];
        if (length == 0) {
            // Records never cross a sector: the rest of this sector is padding.
            pos = (pos / kSectorSize + 1) * kSectorSize;
            continue;
        }
        if (length < 34 || pos + length > data.size()) return false;
        const uint8_t* record = data.data() + pos;
        const uint8_t nameLength = record[32];
        if (33u + nameLength <= length) {
            const bool special = nameLength == 1 && (record[33] == 0 || record[33] == 1);
            if (!special && recordName(record + 33, nameLength) == wanted) {
                entry.offset = uint64_t{le32(record + 2)} * kSectorSize;
                entry.size = le32(record + 10);
                entry.isDirectory = (record[25] & 0x02) != 0;
                return entry.offset <= imageSize_ && entry.size <= imageSize_ - entry.offset;
            }
        }
        pos += length;
    }
    return false;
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
