// A read-only ISO9660 disc image: the primary volume descriptor, path lookup through the
// directory records (names compared without case, ";1" version suffixes ignored) and reads of
// file extents. Every offset and length from the image is checked against the image's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// --- directory records ---

// One directory record other than "." and "..", as read from a directory extent.
struct IsoRecord {
    uint32_t lbn = 0;
    uint32_t size = 0;
    bool isDirectory = false;
    std::string_view identifier;  // as recorded, version suffix included
    size_t offset = 0;            // of the record in its extent
};

enum class IsoWalkResult {
    Complete,
    Stopped,                   // the visitor asked to stop
    RecordTooShort,            // a record length below 34
    RecordOverrunsExtent,      // a record that ends past the extent
    IdentifierOverrunsRecord,  // an identifier longer than its record
};

// The problem a walk result names, for error lines; null for Complete and Stopped.
const char* isoWalkProblem(IsoWalkResult result);

// Walks the records of one directory extent held in memory. A zero length byte is padding to
// the next 2048-byte sector; the first damaged record ends the walk (the records before it were
// visited). visit(const IsoRecord&) returns false to stop.
template <typename Visit>
IsoWalkResult walkIsoDirectory(const uint8_t* data, size_t size, Visit&& visit) {
    size_t pos = 0;
    while (pos < size) {
        const uint8_t length = data[pos];
        if (length == 0) {
            pos = (pos / 2048 + 1) * 2048;
            continue;
        }
        if (length < 34) return IsoWalkResult::RecordTooShort;
        if (length > size - pos) return IsoWalkResult::RecordOverrunsExtent;
        const uint8_t* r = data + pos;
        const uint8_t idLength = r[32];
        if (33u + idLength > length) return IsoWalkResult::IdentifierOverrunsRecord;
        const bool self = idLength == 1 && (r[33] == 0 || r[33] == 1);
        if (!self) {
            IsoRecord record;
            record.lbn = uint32_t{r[2]} | (uint32_t{r[3]} << 8) | (uint32_t{r[4]} << 16) | (uint32_t{r[5]} << 24);
            record.size = uint32_t{r[10]} | (uint32_t{r[11]} << 8) | (uint32_t{r[12]} << 16) | (uint32_t{r[13]} << 24);
            record.isDirectory = (r[25] & 0x02) != 0;
            record.identifier = std::string_view(reinterpret_cast<const char*>(r + 33), idLength);
            record.offset = pos;
            if (!visit(record)) return IsoWalkResult::Stopped;
        }
        pos += length;
    }
    return IsoWalkResult::Complete;
}

// An identifier as a path element: cut at its first ';', a trailing '.' (a name without an
// extension is recorded as "NAME.;1") dropped, upper case.
std::string isoElementName(std::string_view identifier);

// Extents larger than this are taken as damage: a real directory of thousands of entries is a
// few hundred KB.
inline constexpr uint64_t kMaxIsoDirectoryBytes = 16ull << 20;

struct IsoEntry {
    uint64_t offset = 0;  // byte offset of the extent in the image
    uint64_t size = 0;
    bool isDirectory = false;
};

class IsoImage {
public:
    static constexpr uint32_t kSectorSize = 2048;

    IsoImage() = default;
    IsoImage(const IsoImage&) = delete;
    IsoImage& operator=(const IsoImage&) = delete;
    ~IsoImage();

    bool open(const std::string& imagePath);
    bool isOpen() const { return open_; }
    uint64_t imageSize() const { return imageSize_; }

    // Looks a '/'-separated path up from the root directory; "" names the root.
    bool find(std::string_view path, IsoEntry& entry);
    // Reads size bytes at an image offset; false when the range is not inside the image.
    bool read(uint64_t offset, void* destination, uint64_t size);

private:
    bool findInDirectory(const IsoEntry& directory, std::string_view name, IsoEntry& entry);

    int fd_ = -1;
    uint64_t imageSize_ = 0;
    IsoEntry root_;
    bool open_ = false;
};

// Why the file at path is not an ISO9660 disc image this system can read (it cannot be opened,
// is no file, is too short, has no primary volume descriptor at sector 16, or is cut short of
// its volume or its root directory); empty when it is one.
std::string discImageProblem(const std::filesystem::path& path);
// Makes the image at path the disc and says so; when it is not a whole disc image, also says why
// on standard error and in the engine log. True when the image passed the check.
bool useDiscImage(const std::filesystem::path& path);
