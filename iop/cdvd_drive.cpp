// cdvdman at high level.
#include "iop/cdvd_drive.h"

#include <cstring>
#include <vector>

#include "storage/iso_image.h"

namespace vexa::iop {

namespace {

// Answers cdvdman calls from a block of registers. A read tries the disc image first and falls
// back to the virtual disc's sectors; a search uses the image's index when there is one, else the
// virtual disc's tree. A successful read or a seek sets the event flag, if one was created, and
// leaves a pending callback for takePendingCallback to collect. The virtual disc and the image
// index are built on first need, and the outcome, good or bad, is kept until reset.
constexpr uint32_t kSector = VirtualDisc::kSectorSize;
constexpr uint32_t kEventBits = 0x29;
constexpr size_t kPathLimit = 1024;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The 32-byte record of a found entry.
std::vector<uint8_t> fileRecord(uint32_t lsn, uint32_t size, const std::string& name, bool isDirectory) {
    // Layout: sector number at 0, size at 4, up to 16 name bytes at 8, directory mark at 24. The
    // zero fill pads shorter names.
    std::vector<uint8_t> record(32, 0);
    std::memcpy(record.data(), &lsn, 4);
    std::memcpy(record.data() + 4, &size, 4);
    std::memcpy(record.data() + 8, name.data(), std::min<size_t>(name.size(), 16));
    record[24] = isDirectory ? 2 : 0;
    return record;
}

}  // namespace

// The handles are closed through services_, so the services object must outlive the drive.
IopCdDrive::~IopCdDrive() { closeAll(); }

void IopCdDrive::closeAll() {
    if (imageHandle_) services_.closeHostFile(imageHandle_);
    imageHandle_ = 0;
    imagePath_.clear();
    for (const OpenFile& f : openFiles_) services_.closeHostFile(f.handle);
    openFiles_.clear();
}

// Handles are closed before the virtual disc is cleared, because openFiles_ refers to its entries
// by index. Dropping the event flag's id makes the next control query for it create a new one.
void IopCdDrive::reset() {
    closeAll();
    callbackFunction_ = callbackGp_ = lastError_ = controlMode_ = cdEventFlag_ = 0;
    pending_ = {};
    discBuilt_ = discReady_ = false;
    disc_.clear();
    imageIndexBuilt_ = imageIndexReady_ = false;
    imageIndex_.clear();
}

PendingCdCallback IopCdDrive::takePendingCallback() {
    PendingCdCallback copy = pending_;
    pending_.pending = false;
    return copy;
}

// There is a single slot, so a completion not yet collected is overwritten by the next. Function
// and gp are copied now, and a callback registered later does not alter a completion already
// waiting.
void IopCdDrive::raiseCompletion(uint32_t reason) {
    if (callbackFunction_ != 0) pending_ = {callbackFunction_, callbackGp_, reason, true};
}

bool IopCdDrive::handleCdvdman(uint16_t function, std::span<uint32_t, 32> r) {
    const uint32_t a0 = r[4], a1 = r[5], a2 = r[6];
    uint32_t v0 = 0;
    switch (function) {
    case 4:  // sceCdInit
        lastError_ = 0;
        // Any argument but 5 also forgets the registered callback and cancels a waiting
        // completion.
        if (a0 != 5) {
            callbackFunction_ = callbackGp_ = 0;
            pending_.pending = false;
        }
        v0 = 1;
        break;
    case 5: v0 = 1; break;  // sceCdStandby
    case 6:                 // sceCdRead
        // A failed read returns 0 and raises neither the event nor the callback; the reason stays
        // in lastError_.
        if (readSectors(a0, a1, a2)) {
            if (cdEventFlag_) services_.setEventFlagBits(cdEventFlag_, kEventBits);
            raiseCompletion(1);
            v0 = 1;
        }
        break;
    case 7:  // sceCdSeek
        lastError_ = 0;
        if (cdEventFlag_) services_.setEventFlagBits(cdEventFlag_, kEventBits);
        raiseCompletion(4);
        v0 = 1;
        break;
    case 8: v0 = lastError_; break;     // sceCdGetError
    case 10: v0 = search(a0, a1); break;  // sceCdSearchFile
    case 11: v0 = 0; break;             // sceCdSync
    case 12: v0 = 0x14; break;          // sceCdGetDiskType
    case 13: v0 = 2; break;             // sceCdDiskReady
    case 28: v0 = 0x0A; break;          // sceCdStatus
    case 37:                            // sceCdCallback
        // The caller gets the previous callback back. Its gp is stored with the new one, as the
        // function needs it when it is called later.
        v0 = callbackFunction_;
        callbackFunction_ = a0;
        callbackGp_ = r[28];
        break;
    case 50: v0 = control(a0, a1); break;
    case 75: v0 = 1; break;
    default: return false;
    }
    r[2] = v0;
    return true;
}

// Codes with the top bit set are negative numbers, such as 0xFFFFFFFF for -1, and mostly act as
// queries; 0, 1 and 2 store a mode that -1 then returns. Unknown codes answer 0.
uint32_t IopCdDrive::control(uint32_t code, uint32_t param) {
    switch (code) {
    case 0xFFFFFFE9: return param ? services_.read32(param) : 0;
    case 0xFFFFFFEE: return 0;
    case 0xFFFFFFEF: return 5000;
    case 0xFFFFFFF1: return 15000;
    case 0xFFFFFFF5:
        // Created on the first query only, so later queries return the same id.
        if (cdEventFlag_ == 0) cdEventFlag_ = services_.createEventFlag(2, 0, kEventBits);
        return cdEventFlag_;
    case 0xFFFFFFF7: return 550;
    case 0xFFFFFFFE:
        lastError_ = param ? services_.read8(param) : 0;
        return lastError_;
    case 0xFFFFFFFF:
        if (param) services_.write32(param, lastError_ & 0xFF);
        return controlMode_;
    case 0:
    case 1:
    case 2:
        if (param) services_.write32(param, lastError_ & 0xFF);
        controlMode_ = code;
        return code;
    default: return 0;
    }
}

bool IopCdDrive::buildDisc() {
    if (discBuilt_) return discReady_;
    // Set before the attempt, so a missing root folder is not scanned again at each read; only
    // reset allows another try.
    discBuilt_ = true;
    discReady_ = disc_.build(services_.hostRootPath(1));
    return discReady_;
}

bool IopCdDrive::readFromImage(uint64_t offset, uint8_t* dst, uint64_t size) {
    const std::string image = services_.hostRootPath(2);
    if (image.empty()) return false;
    // The open handle is reused while the configured path stays the same. If opening fails,
    // imagePath_ is left empty and the next call tries again.
    if (imageHandle_ && imagePath_ != image) {
        services_.closeHostFile(imageHandle_);
        imageHandle_ = 0;
    }
    if (!imageHandle_) {
        imageHandle_ = services_.openHostFile(image);
        imagePath_ = imageHandle_ ? image : std::string();
    }
    uint64_t delivered = 0;
    // A short read counts as a failure, so a request running past the end of the image is refused
    // as a whole.
    return imageHandle_ && services_.readHostFile(imageHandle_, offset, dst, size, delivered) && delivered == size;
}

// Keeps openFiles_ in order of use: a hit moves to the front, a miss is opened there. The 17th
// open file pushes out the one at the back, and the read below can rely on the front being the
// wanted file.
int64_t IopCdDrive::readDiscFile(uint64_t entry, uint64_t offset, uint8_t* dst, uint32_t count) {
    auto it = openFiles_.begin();
    while (it != openFiles_.end() && it->entry != entry) ++it;
    if (it == openFiles_.end()) {
        const uint64_t handle = services_.openHostFile(disc_.entries()[entry].hostPath);
        if (!handle) return -1;
        openFiles_.push_front({entry, handle});
        if (openFiles_.size() > kMaxOpenFiles) {
            services_.closeHostFile(openFiles_.back().handle);
            openFiles_.pop_back();
        }
    } else if (it != openFiles_.begin()) {
        // splice relinks the node without copying it or reopening the file.
        openFiles_.splice(openFiles_.begin(), openFiles_, it);
    }
    uint64_t delivered = 0;
    if (!services_.readHostFile(openFiles_.front().handle, offset, dst, count, delivered)) return -1;
    return static_cast<int64_t>(delivered);
}

bool IopCdDrive::readSectors(uint32_t lbn, uint32_t count, uint32_t destination) {
    if (count == 0) {
        lastError_ = 0;
        return true;
    }
    // The count limit is tested first, which keeps count * kSector within 32 bits here and in the
    // write below.
    if (count > kMaxReadSectors || !services_.isWritten(destination, count * kSector)) {
        lastError_ = kReadError;
        return false;
    }
    // Sectors are gathered here first, so IOP memory is untouched unless the whole read succeeds.
    std::vector<uint8_t> buffer(size_t{count} * kSector, 0);
    if (!readFromImage(uint64_t{lbn} * kSector, buffer.data(), buffer.size())) {
        // The failed image read may have left part of its data in the buffer.
        std::fill(buffer.begin(), buffer.end(), 0);
        if (!buildDisc()) {
            lastError_ = kReadError;
            return false;
        }
        const VirtualDisc::FileReader reader = [this](uint64_t e, uint64_t o, uint8_t* d, uint32_t n) {
            return readDiscFile(e, o, d, n);
        };
        for (uint32_t i = 0; i < count; ++i) {
            // The sum is made in 64 bits, because lbn + i could wrap round to sector 0.
            if (uint64_t{lbn} + i > 0xFFFFFFFFull || !disc_.readSector(lbn + i, buffer.data() + size_t{i} * kSector, reader)) {
                lastError_ = kReadError;
                return false;
            }
        }
    }
    const bool written = services_.writeBlock(destination, buffer.data(), count * kSector);
    lastError_ = written ? 0 : kReadError;
    return written;
}

bool IopCdDrive::imageIndexReady() {
    if (services_.hostRootPath(2).empty()) return false;
    if (imageIndexBuilt_) return imageIndexReady_;
    imageIndexBuilt_ = true;
    uint8_t pvd[kSector];
    // The primary volume descriptor is at sector 16, with "CD001" after its type byte.
    if (!readFromImage(16ull * kSector, pvd, kSector) || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    // The root is no entry of the index; it is kept under the key "/".
    std::vector<std::string> problems;
    const IsoByteReader read = [this](uint64_t offset, uint8_t* dst, uint64_t size) {
        return readFromImage(offset, dst, size);
    };
    // Numbers in the descriptor are stored in both byte orders, little-endian first, so le32 reads
    // the first half. The sector count is at 80, and the root's record at 156 holds its sector at
    // +2 and its size at +10.
    const uint64_t imageBytes = uint64_t{le32(pvd + 80)} * kSector;
    imageIndexReady_ = buildIsoIndex(read, imageBytes, imageIndex_, problems);
    if (imageIndexReady_) imageIndex_["/"] = IsoIndexEntry{le32(pvd + 156 + 2), le32(pvd + 156 + 10), true};
    return imageIndexReady_;
}

// Answers 1 only when the record was written. With a usable image index a miss is final and the CD
// root folder is not consulted.
uint32_t IopCdDrive::search(uint32_t record, uint32_t pathAddress) {
    if (record == 0 || pathAddress == 0) return 0;
    const std::string path = services_.readString(pathAddress, kPathLimit);
    std::vector<uint8_t> bytes;
    if (imageIndexReady()) {
        // With an image, its own directory answers, so the sectors a read then returns are the
        // file's.
        std::vector<std::string> elements;
        if (!VirtualDisc::cdPathElements(path, elements)) return 0;
        std::string key;
        std::string name;
        for (const std::string& part : elements) {
            name = isoElementName(part);
            key += "/" + name;
        }
        // A path without elements means the root, and its record carries an empty name.
        auto it = imageIndex_.find(key.empty() ? "/" : key);
        if (it == imageIndex_.end()) return 0;
        bytes = fileRecord(it->second.lsn, it->second.size, name, it->second.isDirectory);
    } else {
        if (!buildDisc()) return 0;
        const int64_t found = disc_.find(path);
        if (found < 0) return 0;
        const VirtualDiscEntry& e = disc_.entries()[static_cast<size_t>(found)];
        // The version suffix is removed, so an entry "MOVIE.BIN;1" is reported as "MOVIE.BIN".
        bytes = fileRecord(e.lbn, e.size, VirtualDisc::normalisedName(e.discName), e.isDirectory);
    }
    return services_.writeBlock(record, bytes.data(), 32) ? 1 : 0;
}

}  // namespace vexa::iop
