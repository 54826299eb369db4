// GIF packet parsing: PACKED, REGLIST and IMAGE tags, the one-step image upload packet, the
// packed-only fast path and the optional text and image dumps. A packet is guest data: every
// read stays inside the bytes that arrived.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gs/gpu_bridge.h"
#include "gs/gs_state.h"
#include "gs/timing_scopes.h"

// Counts the tags that processGifPacket's own loop reads. Packets taken by tryImageUploadPacket or
// processPackedOnlyPacket do not raise it. textDump uses it as the tag's number.
std::atomic<uint64_t> gifTagCount{0};
std::atomic<uint64_t> gifImageTagCount{0};

namespace {

// Copies the bytes rather than casting the pointer, since a tag or item can start at any address.
// The caller must have checked that 8 bytes are there.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

// The 16-byte tag split into its fields: the low quadword holds the counts, PRE, PRIM and FLG, the
// high one the register descriptors. The constructor reads all 16 bytes without a bounds check.
struct GsGifTag {
    uint32_t nloop, eop, pre, prim, flg, nreg;
    uint64_t regs;
    explicit GsGifTag(const uint8_t* p) {
        const uint64_t lo = load64(p);
        regs = load64(p + 8);
        nloop = lo & 0x7FFF;
        eop = (lo >> 15) & 1;
        pre = (lo >> 46) & 1;
        prim = (lo >> 47) & 0x7FF;
        flg = (lo >> 58) & 3;
        nreg = static_cast<uint32_t>(lo >> 60);
        // The field has 4 bits, so 16 descriptors are written as 0.
        if (nreg == 0) nreg = 16;
    }
    // REGS expanded once per tag.
    void descriptors(uint8_t* out) const {
        // Four bits per descriptor, the lowest first: REGS 0x51 with NREG 2 gives 1, then 5. `out`
        // needs room for 16 entries.
        for (uint32_t i = 0; i < nreg; ++i) out[i] = static_cast<uint8_t>((regs >> (4 * i)) & 0xF);
    }
};

namespace {

struct DumpSettings {
    long tags = 0;
    double after = 0.0;
    const char* imagePrefix = nullptr;
};
// The environment is read on the first call only, so a later change to it has no effect.
const DumpSettings& dumpSettings() {
    static const DumpSettings settings = [] {
        DumpSettings s;
        if (const char* v = std::getenv("GVR_GIFDUMP")) s.tags = std::atol(v);
        if (const char* v = std::getenv("GVR_GIFDUMP_DA")) s.after = std::atof(v);
        s.imagePrefix = std::getenv("GVR_IMGDUMP");
        return s;
    }();
    return settings;
}

// Dump state, changed only under the GS lock.
struct DumpState {
    bool firstTagSeen = false;
    std::chrono::steady_clock::time_point firstTag;
    // The tag number at which printing began, 0 until then. The count is raised before textDump
    // runs, so no real tag has number 0.
    uint64_t startNumber = 0;
    bool firstImageSeen = false;
    std::chrono::steady_clock::time_point firstImage;
    int imageFiles = 0;
};
DumpState dumpState;

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Prints a window of `tags` tags that opens once `after` seconds have passed since the first tag
// seen here. With 100 tags and a window that opens at tag 5000, tags 5000 to 5099 are printed.
void textDump(const GsGifTag& tag, const uint8_t* data, uint32_t pos, uint32_t size, uint32_t fbp) {
    const DumpSettings& s = dumpSettings();
    if (s.tags == 0) return;
    if (!dumpState.firstTagSeen) {
        dumpState.firstTagSeen = true;
        dumpState.firstTag = std::chrono::steady_clock::now();
    }
    if (dumpState.startNumber == 0 && secondsSince(dumpState.firstTag) >= s.after) dumpState.startNumber = gifTagCount.load();
    if (dumpState.startNumber == 0 || gifTagCount >= dumpState.startNumber + static_cast<uint64_t>(s.tags)) return;
    std::printf("[gif] #%llu pos=%u/%u nloop=%u flg=%u nreg=%u eop=%u pre=%u prim=0x%llx regs=%016llx fbp=0x%x\n",
                static_cast<unsigned long long>(gifTagCount.load()), pos, size, tag.nloop, tag.flg, tag.nreg, tag.eop, tag.pre,
                static_cast<unsigned long long>(tag.prim), static_cast<unsigned long long>(tag.regs), fbp);
    // At most 24 items per tag are printed, and the loops below also stop at the packet's end,
    // because NLOOP may promise more than arrived.
    const uint64_t items = std::min<uint64_t>(uint64_t{tag.nreg} * tag.nloop, 24);
    uint64_t at = pos + 16;
    if (tag.flg == 0) {
        for (uint64_t i = 0; i < items && at + 16 <= size; ++i, at += 16)
            std::printf("[gif]    %016llx %016llx\n", static_cast<unsigned long long>(load64(data + at)),
                        static_cast<unsigned long long>(load64(data + at + 8)));
    } else if (tag.flg == 1) {
        for (uint64_t i = 0; i < items && at + 8 <= size; ++i, at += 8)
            std::printf("[gif]    r%x=%016llx\n", static_cast<unsigned>((tag.regs >> (4 * (i % tag.nreg))) & 0xF),
                        static_cast<unsigned long long>(load64(data + at)));
    }
}

// Writes up to eight IMAGE payloads of 1024 bytes or more to numbered files. The delay runs from
// the first payload offered, even one too small to be written.
void imageDump(const uint8_t* bytes, uint32_t n) {
    const DumpSettings& s = dumpSettings();
    if (s.imagePrefix == nullptr) return;
    if (!dumpState.firstImageSeen) {
        dumpState.firstImageSeen = true;
        dumpState.firstImage = std::chrono::steady_clock::now();
    }
    if (n < 1024 || dumpState.imageFiles >= 8 || secondsSince(dumpState.firstImage) < s.after) return;
    char name[1024];
    std::snprintf(name, sizeof name, "%s_%d.bin", s.imagePrefix, dumpState.imageFiles++);
    if (FILE* f = std::fopen(name, "wb")) {
        std::fwrite(bytes, 1, n, f);
        std::fclose(f);
    }
}

}  // namespace

// Every tag starts with Q = 1.0 and a history entry; PRE writes the tag's PRIM first.
void GsState::startTag(const GsGifTag& tag, uint32_t size) {
    q = 1.0f;
    pendingQ = 1.0f;
    recordGifTag(size, tag.nloop, static_cast<uint8_t>(tag.flg), static_cast<uint8_t>(tag.nreg));
}

void GsState::applyTagPrim(const GsGifTag& tag) {
    // Without PRE the tag's PRIM field is ignored and the primitive set earlier stays in force.
    if (!tag.pre) return;
    writePrim(tag.prim);
    recordRegister(0x00, tag.prim);
}

// Applies one 16-byte PACKED item, given as its low and high quadwords. Several descriptors pack
// their fields differently from the 64-bit register of the same number, so they are unpacked here;
// the others go on to applyRegister.
void GsState::applyPackedRegister(uint8_t descriptor, uint64_t lo, uint64_t hi) {
    auto vertex = [&](bool f) {
        const uint32_t x = lo & 0xFFFF, y = (lo >> 32) & 0xFFFF;
        double z;
        uint8_t vf;
        if (f) {
            z = static_cast<double>((hi >> 4) & 0xFFFFFF);
            vf = static_cast<uint8_t>((hi >> 36) & 0xFF);
        } else {
            // The 32-bit Z passes through a float and keeps 24 significant bits: 0x01000001
            // becomes 0x01000000. Converting straight to double would give other depths.
            z = static_cast<double>(static_cast<float>(static_cast<uint32_t>(hi)));
            vf = fog;
        }
        queueVertex(x, y, z, vf);
    };
    switch (descriptor & 0xF) {
    case 0x0:
        writePrim(static_cast<uint32_t>(lo & 0x7FF));
        recordRegister(0x00, lo & 0x7FF);
        break;
    case 0x1:
        rgba[0] = static_cast<uint8_t>(lo);
        rgba[1] = static_cast<uint8_t>(lo >> 32);
        rgba[2] = static_cast<uint8_t>(hi);
        rgba[3] = static_cast<uint8_t>(hi >> 32);
        // The Q of an ST item waits in pendingQ and takes effect only here, with the next RGBAQ
        // item. ST must therefore come before the RGBAQ it belongs to.
        q = pendingQ;
        break;
    case 0x2: {
        st = lo;
        const uint32_t qb = static_cast<uint32_t>(hi);
        float f = 1.0f;
        // A Q of plus or minus zero is replaced by 1.0.
        if (qb != 0 && qb != 0x80000000u) std::memcpy(&f, &qb, 4);
        pendingQ = f;
        break;
    }
    case 0x3:
        u = static_cast<uint16_t>(lo & 0x3FFF);
        v = static_cast<uint16_t>((lo >> 32) & 0x3FFF);
        break;
    // Bit 47 of the high quadword is ADC: when set, the vertex is queued but vertexKick gets
    // false. Descriptors 0xC and 0xD pass false whatever the bit says.
    case 0x4: vertex(true); vertexKick(((hi >> 47) & 1) == 0); break;
    case 0x5: vertex(false); vertexKick(((hi >> 47) & 1) == 0); break;
    case 0x6: case 0x7: case 0x8: case 0x9: applyRegister(descriptor, lo); break;
    case 0xA: fog = static_cast<uint8_t>((hi >> 36) & 0xFF); break;
    case 0xB: applyRegister(0x0B, lo); break;
    case 0xC: vertex(true); vertexKick(false); break;
    case 0xD: vertex(false); vertexKick(false); break;
    // A+D: the register address is in the low byte of the high quadword and its value in the low
    // one.
    case 0xE: applyRegister(static_cast<uint8_t>(hi & 0xFF), lo); break;
    default: break;
    }
}

// Recognises one exact layout: a PACKED tag with four A+D writes to 0x50 to 0x53, then one IMAGE
// tag that fills the rest. That makes 16 + 64 + 16 = 96 bytes before the pixels. On false nothing
// has been applied, so the caller can parse the packet from its start.
bool GsState::tryImageUploadPacket(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size < 96) return false;
    const uint64_t lo = load64(data), hi = load64(data + 8);
    // The mask keeps NREG, FLG and NLOOP, which must be 1, 0 and 4; the only descriptor must be
    // 0xE.
    if ((lo & 0xFC00000000007FFFull) != 0x1000000000000004ull || (hi & 0xF) != 0xE) return false;
    static constexpr uint8_t kAddresses[4] = {0x50, 0x51, 0x52, 0x53};
    uint64_t values[4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t* q = data + 16 + 16 * i;
        if ((load64(q + 8) & 0xFF) != kAddresses[i]) return false;
        values[i] = load64(q);
    }
    // Only a host-to-local transfer (TRXDIR 0) with a width and height other than zero qualifies.
    if ((values[3] & 3) != 0 || (values[2] & 0xFFF) == 0 || ((values[2] >> 32) & 0xFFF) == 0) return false;
    const GsGifTag image(data + 80);
    // The size must match exactly, so the upload reads nothing past the packet. For 256 bytes of
    // pixels NLOOP is 16 and the packet has 352 bytes.
    if (image.flg != 2 || image.nloop == 0 || uint64_t{image.nloop} * 16 + 96 != size) return false;
    uploadImageLocked(values[0], values[1], values[2], values[3], data + 96, image.nloop * 16);
    return true;
}

void GsState::processGifPacket(const uint8_t* data, uint32_t size) {
    ScopedTiming timing(kTimingGif);
    std::lock_guard lock(mutex);
    // The renderer library gets the packet before the CPU path looks at it, even when there is no
    // back end.
    gpuBridgeGif(data, size);
    if (data == nullptr || size < 16 || !backend) return;
    if (tryImageUploadPacket(data, size)) return;
    // 64 bits wide, so that `pos + 16` cannot wrap for a size near 2^32.
    uint64_t pos = 0;
    while (pos + 16 <= size) {
        const GsGifTag tag(data + pos);
        startTag(tag, size);
        ++gifTagCount;
        if (tag.flg == 2) ++gifImageTagCount;
        textDump(tag, data, static_cast<uint32_t>(pos), size, currentContext().fbp);
        applyTagPrim(tag);
        uint8_t descriptors[16];
        tag.descriptors(descriptors);
        pos += 16;
        if (tag.flg == 0) {
            for (uint32_t loop = 0; loop < tag.nloop; ++loop)
                for (uint32_t r = 0; r < tag.nreg; ++r) {
                    // A packet that ends inside a tag's data stops here; the items before that
                    // point stay applied.
                    if (pos + 16 > size) return;
                    applyPackedRegister(descriptors[r], load64(data + pos), load64(data + pos + 8));
                    pos += 16;
                }
        } else if (tag.flg == 1) {
            for (uint32_t loop = 0; loop < tag.nloop; ++loop)
                for (uint32_t r = 0; r < tag.nreg; ++r) {
                    if (pos + 8 > size) return;
                    applyRegister(descriptors[r], load64(data + pos));
                    pos += 8;
                }
            // REGLIST data is padded to whole 16-byte units: 3 loops of 3 registers take 72 bytes
            // and 8 of padding. This may move `pos` past the end, which the loop condition
            // catches.
            if ((uint64_t{tag.nloop} * tag.nreg) & 1) pos += 8;
        } else {
            // FLG 2 and 3 both come here. The count is cut to the bytes that arrived, and `pos` is
            // at most `size` here, so the subtraction cannot wrap.
            const uint64_t n = std::min<uint64_t>(uint64_t{tag.nloop} * 16, size - pos);
            imageDump(data + pos, static_cast<uint32_t>(n));
            backend->writeTransfer(data + pos, static_cast<uint32_t>(n));
            pos += n;
        }
    }
}

// Takes a packet only if it consists wholly of complete PACKED tags. The first pass walks the tags
// without touching any state, so after false the caller can still process the packet another way.
bool GsState::processPackedOnlyPacket(const uint8_t* data, uint32_t size) {
    ScopedTiming timing(kTimingGif);
    std::lock_guard lock(mutex);
    if (data == nullptr || size < 16 || !backend) return false;
    uint64_t pos = 0;
    while (pos + 16 <= size) {
        const GsGifTag tag(data + pos);
        if (tag.flg != 0) return false;
        pos += 16 + uint64_t{tag.nloop} * 16 * tag.nreg;
        if (pos > size) return false;
    }
    // Left-over bytes too few for another tag also refuse the packet.
    if (pos != size) return false;
    pos = 0;
    // The first pass proved that the tags and their data end exactly at `size`, so this one reads
    // items without bounds checks.
    while (pos + 16 <= size) {
        const GsGifTag tag(data + pos);
        startTag(tag, size);
        applyTagPrim(tag);
        uint8_t descriptors[16];
        tag.descriptors(descriptors);
        pos += 16;
        for (uint32_t loop = 0; loop < tag.nloop; ++loop)
            for (uint32_t r = 0; r < tag.nreg; ++r, pos += 16)
                applyPackedRegister(descriptors[r], load64(data + pos), load64(data + pos + 8));
    }
    // Forwarded only once the packet is accepted; otherwise a refused packet later given to
    // processGifPacket would reach the library twice.
    gpuBridgeGif(data, size);
    return true;
}
