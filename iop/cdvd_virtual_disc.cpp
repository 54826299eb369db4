// The virtual disc's layout, its synthesised sectors and its path lookup.
#include "iop/cdvd_virtual_disc.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "storage/guest_paths.h"

namespace fs = std::filesystem;

namespace vexa::iop {

namespace {

// Presents a host folder as an ISO 9660 disc without writing an image. build scans the tree into
// entries_, where links between entries are indices and the root is entry 0, then layOut gives
// directories and files their sectors and prepares the descriptors and directory extents in
// synthetic_. readSector serves those sectors from memory and takes file data through the caller's
// reader. find walks the same entries, so a sector number it leads to matches what readSector
// returns.
constexpr size_t kMaxDiscName = 200;

// ISO 9660 stores numbers little-endian and then big-endian: 0x1234 becomes 34 12 12 34.
void both16(uint8_t* p, uint16_t v) {
    p[0] = p[3] = static_cast<uint8_t>(v);
    p[1] = p[2] = static_cast<uint8_t>(v >> 8);
}

void both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// Records have an even length: a 9-byte name gives 42, and a 10-byte name gives 43, padded to 44.
// The name limit of 200 plus ";1" gives 236, which still fits the record's one-byte length.
size_t recordLength(size_t nameLength) {
    const size_t n = 33 + nameLength;
    return n + (n & 1);
}

// Writes only the fields that matter here, so the target must be zeroed beforehand. The entry's
// lbn and size must already be final, as they are copied.
void writeRecord(uint8_t* p, const VirtualDiscEntry& e, std::string_view name) {
    p[0] = static_cast<uint8_t>(recordLength(name.size()));
    both32(p + 2, e.lbn);
    both32(p + 10, e.size);
    p[25] = e.isDirectory ? 2 : 0;
    both16(p + 28, 1);
    p[32] = static_cast<uint8_t>(name.size());
    std::memcpy(p + 33, name.data(), name.size());
}

// Lays out a directory's records ("." and ".." of one byte, then the children), each record in
// one sector; calls place(offset, child index or -1 / -2 for "." / "..") and returns the size.
template <typename Place>
uint32_t layOutDirectory(const std::vector<VirtualDiscEntry>& entries, const VirtualDiscEntry& dir, Place&& place) {
    size_t pos = 0;
    auto put = [&](size_t length, int64_t which) {
        // A record that would cross a sector boundary moves to the next sector. With 2048-byte
        // sectors, a 42-byte record due at 2030 is placed at 2048 and the gap stays zero.
        if (pos % VirtualDisc::kSectorSize + length > VirtualDisc::kSectorSize)
            pos = (pos / VirtualDisc::kSectorSize + 1) * VirtualDisc::kSectorSize;
        place(pos, which);
        pos += length;
    };
    put(34, -1);
    put(34, -2);
    for (uint64_t child : dir.children) put(recordLength(entries[child].discName.size()), static_cast<int64_t>(child));
    size_t size = (pos + VirtualDisc::kSectorSize - 1) / VirtualDisc::kSectorSize * VirtualDisc::kSectorSize;
    return static_cast<uint32_t>(std::max<size_t>(size, VirtualDisc::kSectorSize));
}

}  // namespace

// "movie.bin" becomes "MOVIE.BIN;1", while a directory gets no version. Each non-ASCII byte turns
// into its own underscore, so a two-byte UTF-8 letter gives two.
std::string VirtualDisc::discNameOf(std::string_view hostName, bool isDirectory) {
    std::string name;
    for (char c : hostName.substr(0, kMaxDiscName)) {
        const unsigned char b = static_cast<unsigned char>(c);
        name.push_back(b >= 0x80 ? '_' : (b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : c);
    }
    if (!isDirectory && name.find(';') == std::string::npos) name += ";1";
    return name;
}

std::string VirtualDisc::normalisedName(std::string_view name) {
    std::string out(name);
    const size_t semi = out.rfind(';');
    // Only a suffix made of digits is removed: "a.bin;1" becomes "A.BIN", but "A;" and "A;1X" keep
    // theirs.
    if (semi != std::string::npos && semi + 1 < out.size() &&
        out.find_first_not_of("0123456789", semi + 1) == std::string::npos)
        out.resize(semi);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void VirtualDisc::clear() {
    entries_.clear();
    filesByLbn_.clear();
    synthetic_.clear();
    totalSectors_ = 0;
}

bool VirtualDisc::build(const std::string& root) {
    clear();
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec) || ec) return false;
    VirtualDiscEntry top;
    top.hostPath = root;
    top.isDirectory = true;
    entries_.push_back(std::move(top));
    // The whole tree must be scanned before the layout, because a directory's size depends on the
    // names of its children.
    scan(root, 0, 0);
    layOut();
    return true;
}

// Adds a folder's children and then descends, depth first. A directory at the depth limit is still
// listed, but without contents.
void VirtualDisc::scan(const std::string& folder, uint64_t parent, int depth) {
    if (depth >= kMaxDepth) return;
    struct Found {
        std::string name;
        fs::path path;
    };
    std::vector<Found> found;
    std::error_code ec;
    // In nested calls folder refers to a string inside entries_, which may move when an entry is
    // added. It must therefore not be used after the first push_back below.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        const fs::file_status link = it->symlink_status(typeError);
        // Symbolic links are left out, so a link back to a parent cannot make the scan loop.
        if (typeError || fs::is_symlink(link)) continue;
        const fs::file_status status = it->status(typeError);
        if (typeError || !(fs::is_directory(status) || fs::is_regular_file(status))) continue;
        found.push_back({discNameOf(it->path().filename().string(), fs::is_directory(status)), it->path()});
    }
    // Host directory order is not fixed; sorting by disc name gives distinct names a steady order
    // and steady sectors.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    for (Found& f : found) {
        if (entries_.size() >= kMaxEntries) return;
        std::error_code e;
        const bool isDirectory = fs::is_directory(f.path, e);
        if (e) continue;
        VirtualDiscEntry entry;
        entry.hostPath = f.path.string();
        entry.discName = std::move(f.name);
        entry.parent = parent;
        entry.isDirectory = isDirectory;
        if (!isDirectory) {
            const uintmax_t size = fs::file_size(f.path, e);
            if (e) continue;
            // A record's size field has 32 bits, so a larger file is cut to 0xFFFFFFFF bytes.
            entry.size = static_cast<uint32_t>(std::min<uintmax_t>(size, 0xFFFFFFFFu));
        }
        const uint64_t index = entries_.size();
        entries_.push_back(std::move(entry));
        // The parent is reached by index, since a reference taken before the push_back could be
        // stale.
        entries_[parent].children.push_back(index);
        if (isDirectory) scan(entries_[index].hostPath, index, depth + 1);
    }
}

// Works in passes: directory sizes need only names, directory sectors need those sizes, files
// follow after the last directory, and the records are written once every lbn is known.
void VirtualDisc::layOut() {
    for (VirtualDiscEntry& e : entries_) {
        if (!e.isDirectory) continue;
        e.size = layOutDirectory(entries_, e, [](size_t, int64_t) {});
        e.sectorCount = e.size / kSectorSize;
    }
    uint64_t next = kFirstExtentLbn;
    for (VirtualDiscEntry& e : entries_) {
        if (!e.isDirectory) continue;
        e.lbn = static_cast<uint32_t>(next);
        next += e.sectorCount;
    }
    for (uint64_t i = 0; i < entries_.size(); ++i) {
        VirtualDiscEntry& e = entries_[i];
        if (e.isDirectory) continue;
        // Rounds up in 64 bits, as a size near 0xFFFFFFFF would wrap. With 2048-byte sectors, 5000
        // bytes take 3.
        const uint64_t sectors = (uint64_t{e.size} + kSectorSize - 1) / kSectorSize;
        if (next + sectors > 0xFFFFFFFFull) {
            e.size = 0;  // past the LBN space: recorded as an empty file
            e.lbn = static_cast<uint32_t>(next);
            continue;
        }
        e.lbn = static_cast<uint32_t>(next);
        e.sectorCount = static_cast<uint32_t>(sectors);
        // Sectors are given out in rising order, so this list is sorted as readSector's search
        // requires. Empty files stay out because they share their lbn with whatever follows.
        if (sectors) filesByLbn_.push_back(i);
        next += sectors;
    }
    totalSectors_ = static_cast<uint32_t>(std::max<uint64_t>(next, kMinimumSectors));

    std::vector<uint8_t> pvd(kSectorSize, 0);
    pvd[0] = 1;
    std::memcpy(pvd.data() + 1, "CD001", 5);
    pvd[6] = 1;
    // Identifier fields are 32 bytes wide and padded with spaces, not zeros.
    std::memcpy(pvd.data() + 8, "VEXARECOMP                      ", 32);
    std::memcpy(pvd.data() + 40, "VEXA VIRTUAL DISC               ", 32);
    both32(pvd.data() + 80, totalSectors_);
    both16(pvd.data() + 120, 1);
    both16(pvd.data() + 124, 1);
    both16(pvd.data() + 128, kSectorSize);
    // The explicit length keeps the single zero byte that names a directory itself; a plain
    // literal would give an empty name.
    writeRecord(pvd.data() + 156, entries_[0], std::string_view("\0", 1));
    pvd[881] = 1;
    synthetic_[16] = std::move(pvd);
    std::vector<uint8_t> terminator(kSectorSize, 0);
    terminator[0] = 0xFF;
    std::memcpy(terminator.data() + 1, "CD001", 5);
    terminator[6] = 1;
    synthetic_[17] = std::move(terminator);

    for (const VirtualDiscEntry& dir : entries_) {
        if (!dir.isDirectory) continue;
        std::vector<uint8_t> extent(dir.size, 0);
        // Repeats the layout that measured dir.size, so names and children must not change between
        // the two passes, or records could fall outside the extent.
        layOutDirectory(entries_, dir, [&](size_t pos, int64_t which) {
            if (which == -1) writeRecord(extent.data() + pos, dir, std::string_view("\0", 1));
            else if (which == -2) writeRecord(extent.data() + pos, entries_[dir.parent], std::string_view("\1", 1));
            else writeRecord(extent.data() + pos, entries_[static_cast<size_t>(which)], entries_[static_cast<size_t>(which)].discName);
        });
        for (uint32_t s = 0; s < dir.sectorCount; ++s)
            synthetic_[dir.lbn + s].assign(extent.begin() + s * kSectorSize, extent.begin() + (s + 1) * kSectorSize);
    }
}

bool VirtualDisc::readSector(uint32_t lbn, uint8_t* dst, const FileReader& readFile) const {
    if (auto it = synthetic_.find(lbn); it != synthetic_.end()) {
        std::memcpy(dst, it->second.data(), kSectorSize);
        return true;
    }
    // Clearing first gives zeros after a file's last byte and in sectors that belong to nothing.
    std::memset(dst, 0, kSectorSize);
    // Finds the first file starting after lbn; the one before it is the only file that can contain
    // the sector. For a 5000-byte file at 300 and 2048-byte sectors, lbn 302 gives offset 4096 and
    // a count of 904.
    auto it = std::upper_bound(filesByLbn_.begin(), filesByLbn_.end(), lbn,
                               [this](uint32_t l, uint64_t i) { return l < entries_[i].lbn; });
    if (it != filesByLbn_.begin()) {
        const uint64_t index = *(it - 1);
        const VirtualDiscEntry& e = entries_[index];
        if (lbn - e.lbn < e.sectorCount) {
            const uint64_t offset = uint64_t{lbn - e.lbn} * kSectorSize;
            const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(e.size - offset, kSectorSize));
            // Fewer bytes than the scan recorded, as when the host file has shrunk, fail the
            // sector.
            return readFile(index, offset, dst, count) == static_cast<int64_t>(count);
        }
    }
    return lbn < totalSectors_;
}

// Splits a CD path, ignoring empty and "." parts: "A//./B" gives A and B. A path of another device
// or one with ".." is refused, and no elements at all means the root.
bool VirtualDisc::cdPathElements(std::string_view guestPath, std::vector<std::string>& elements) {
    elements.clear();
    const ParsedGuestPath parsed = parseGuestPath(guestPath);
    if (parsed.kind != GuestPathKind::Cdrom) return false;
    std::string_view rest = parsed.relative;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        elements.emplace_back(part);
    }
    return true;
}

// Returns an index into entries_, 0 for the root, or -1. Both sides are normalised, so case and
// version number do not matter; among equal names the first child wins.
int64_t VirtualDisc::find(std::string_view guestPath) const {
    std::vector<std::string> elements;
    if (entries_.empty() || !cdPathElements(guestPath, elements)) return -1;
    uint64_t current = 0;
    for (const std::string& part : elements) {
        const std::string wanted = normalisedName(part);
        bool matched = false;
        for (uint64_t child : entries_[current].children) {
            if (normalisedName(entries_[child].discName) == wanted) {
                current = child;
                matched = true;
                break;
            }
        }
        // A file used as a folder also ends here, because it has no children to match.
        if (!matched) return -1;
    }
    return static_cast<int64_t>(current);
}

}  // namespace vexa::iop
