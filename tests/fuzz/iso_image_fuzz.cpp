// The disc image on arbitrary bytes: the ISO9660 index, sceCdSearchFile over it, the path lookup
// of the disc's file device with reads and seeks of the files it opens, and sector reads of the
// drive. Whatever the directory records say, nothing reads or writes outside its buffer, and
// every index entry lies inside the image. The first 16 bytes of the image (its system area,
// which ISO9660 leaves unused) choose the sector read and the seek.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/host_paths.h"
#include "runtime/r5900_context.h"
#include "storage/cd_drive.h"
#include "storage/guest_files.h"
#include "storage/iso_image.h"
#include "storage/iso_index.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kNameAddress = 0x1000, kRecordAddress = 0x2000;
constexpr size_t kMaxLookups = 16;

fuzz_support::GuestRam& guestRam() {
    static fuzz_support::GuestRam* ram = new fuzz_support::GuestRam();
    return *ram;
}

void searchFile(const std::string& name) {
    uint8_t* rdram = guestRam().data();
    const size_t n = std::min<size_t>(name.size(), 0x0FFF);
    std::memcpy(rdram + kNameAddress, name.data(), n);
    rdram[kNameAddress + n] = 0;
    R5900Context ctx{};
    ctx.gpr[reg::a0].w[0] = kRecordAddress;
    ctx.gpr[reg::a1].w[0] = kNameAddress;
    hostCdSearchFile(rdram, &ctx, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::MemoryFile file(data, size);
    if (!file.ok()) return 0;

    // The index over the bytes themselves: every entry inside the image.
    const IsoByteReader read = [&](uint64_t offset, uint8_t* dst, uint64_t n) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(dst, data + offset, static_cast<size_t>(n));
        return true;
    };
    IsoIndex index;
    std::vector<std::string> problems;
    if (buildIsoIndex(read, size, index, problems)) {
        for (const auto& [key, entry] : index)
            if (uint64_t{entry.lsn} * IsoImage::kSectorSize + entry.size > size) std::abort();
    }

    // The process-wide index and the file device over the image as a file.
    HostPathConfig config = hostPathConfig();
    config.discImagePath = file.path();
    setHostPathConfig(config);
    resetCdLayerForTests();
    std::vector<std::string> names;
    for (const auto& [key, entry] : index) {
        if (names.size() >= kMaxLookups) break;
        names.push_back(key);
    }
    names.push_back("cdrom0:\\MISSING.BIN;1");
    size_t searches = 0;
    for (const std::string& name : names) {
        if (searches++ < 4) searchFile("cdrom0:" + name + ";1");
        IsoImage image;
        IsoEntry found;
        if (image.open(file.path()) && image.find(name, found) &&
            (found.offset > image.imageSize() || found.size > image.imageSize() - found.offset))
            std::abort();
        std::unique_ptr<IPS2OpenFile> disc = openDiscFile(file.path(), name);
        if (!disc) continue;
        uint8_t buffer[4096];
        uint64_t total = 0;
        for (int64_t got; total < 65536 && (got = disc->read(buffer, sizeof buffer)) > 0;)
            total += static_cast<uint64_t>(got);
        if (size >= 16) {
            int32_t offset;
            std::memcpy(&offset, data + 6, 4);
            if (disc->seek(offset, data[10] % 4) >= 0) disc->read(buffer, sizeof buffer);
        }
    }

    // Sector reads of the drive at an LBN and count the system area chooses.
    if (size >= 16) {
        uint32_t lbn;
        std::memcpy(&lbn, data, 4);
        const uint32_t count = data[4] % 8 + 1;
        std::vector<uint8_t> sectors(size_t{count} * kCdSectorSize);
        if (isKnownCdRange(lbn, count)) readCdSectorsByLbn(lbn, count, sectors.data(), sectors.size());
        readCdSectorsByLbn(lbn % 64, count, sectors.data(), sectors.size());
    }
    resetCdLayerForTests();
    return 0;
}
