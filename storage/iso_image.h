// A read-only ISO9660 disc image: the primary volume descriptor, path lookup through the
// directory records (names compared without case, ";1" version suffixes ignored) and reads of
// file extents. Every offset and length from the image is checked against the image's size.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

struct IsoEntry {
    uint64_t offset = 0;  // byte offset of the extent in the image
    uint64_t size = 0;
    bool isDirectory = false;
};

class IsoImage {
public:
    static constexpr uint32_t kSectorSize = 2048;

    bool open(const std::string& imagePath);
    bool isOpen() const { return open_; }
    uint64_t imageSize() const { return imageSize_; }

    // Looks a '/'-separated path up from the root directory; "" names the root.
    bool find(std::string_view path, IsoEntry& entry);
    // Reads size bytes at an image offset; false when the range is not inside the image.
    bool read(uint64_t offset, void* destination, uint64_t size);

private:
    bool findInDirectory(const IsoEntry& directory, std::string_view name, IsoEntry& entry);

    std::ifstream file_;
    uint64_t imageSize_ = 0;
    IsoEntry root_;
    bool open_ = false;
};
