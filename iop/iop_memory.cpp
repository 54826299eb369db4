// IOP bus decoding outside the RAM fast paths, the block operations and the first-fit heap.
#include "iop/iop_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "audio/spu2.h"
#include "runtime/copy_block.h"

namespace vexa::iop::detail {

namespace {

// Routes physical addresses to RAM, the scratchpad, the SPU2 or a sparse register store, and hands
// out IOP heap blocks. Two arrays shadow RAM: written_ has a flag for each byte and decoded_ an
// entry for each word, so code that changes RAM must also drop the decoded entries it covers. A
// DMA start written to an SPU2 channel runs the transfer at once and leaves its completion in
// deviceEvent_ for later. The heap is held twice, in heapBlocks_ and by address in
// blocksByAddress_, and both must change together.
bool inSpu2Window(uint32_t p) { return (p & 0x1FFFF800u) == kIopSpu2Base; }
bool inScratchpad(uint32_t p) {
    return p >= kIopScratchpadBase && p - kIopScratchpadBase < kIopScratchpadSize;
}
bool ramRange(uint32_t address, uint64_t size, uint32_t& p) {
    p = iopPhysicalAddress(address);
    // Comparing size with the space left avoids an overflowing sum. p may equal the RAM size, but
    // then only an empty range passes.
    return p <= kIopRamSize && size <= kIopRamSize - p;
}
// The alignment must be a power of two: 0x1001 aligned to 0x100 gives 0x1100. A result past 32
// bits saturates, since wrapping would turn it into a low address that looks usable.
uint32_t alignUp(uint32_t value, uint32_t alignment) {
    const uint64_t v = (uint64_t{value} + alignment - 1) & ~uint64_t{alignment - 1};
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

IopMemory::IopMemory()
    : ram_(kIopRamSize, 0),
      written_(kIopRamSize, 0),
      // Zeroed pages from the system: untouched code costs no memory.
      decoded_(static_cast<IopDecodedWord*>(std::calloc(kIopRamSize / 4 + 1, sizeof(IopDecodedWord)))),
      scratchpad_(kIopScratchpadSize, 0),
      spu2_(std::make_unique<Spu2>()) {
    if (!decoded_) throw std::bad_alloc();
    registers_.max_load_factor(1.0f);
    reset();
}

IopMemory::~IopMemory() = default;

void IopMemory::FreeRecords::operator()(IopDecodedWord* p) const { std::free(p); }

void IopMemory::reset() {
    spu2_->reset();
    std::fill(ram_.begin(), ram_.end(), uint8_t{0});
    std::fill(written_.begin(), written_.end(), uint8_t{0});
    // Clearing touches every page of the table, so it is skipped while no entry has been in use.
    if (decodedInUse_) {
        std::memset(static_cast<void*>(decoded_.get()), 0, sizeof(IopDecodedWord) * (kIopRamSize / 4 + 1));
        decodedInUse_ = false;
    }
    std::fill(scratchpad_.begin(), scratchpad_.end(), uint8_t{0});
    registers_.clear();
    heapBlocks_.clear();
    blocksByAddress_.clear();
    interruptStatus_ = 0;
    interruptMask_ = 0;
    interruptControl_ = 1;
    deviceEvent_.pending = false;
}

uint8_t IopMemory::readSlow8(uint32_t p) {
    if (p < kIopRamSize) return ram_[p];
    if (inScratchpad(p)) return scratchpad_[p - kIopScratchpadBase];
    // Registers are read as whole words and the byte is shifted out: offset 2 takes bits 16 to 23.
    // In the SPU2 window this reads both halves of the word.
    return static_cast<uint8_t>(readRegister(p & ~3u) >> (8 * (p & 3)));
}

uint16_t IopMemory::readSlow16(uint32_t p) {
    if (inSpu2Window(p)) return static_cast<uint16_t>(spu2_->read16(p));
    return static_cast<uint16_t>(readSlow8(p) | (readSlow8(p + 1) << 8));
}

uint32_t IopMemory::readSlow32(uint32_t p) {
    if ((p & 3) == 0) {
        if (p <= kIopRamSize - 4) {
            uint32_t v;
            std::memcpy(&v, ram_.data() + p, 4);
            return v;
        }
        if (inScratchpad(p)) {
            uint32_t v;
            std::memcpy(&v, scratchpad_.data() + (p - kIopScratchpadBase), 4);
            return v;
        }
        return readRegister(p);
    }
    uint32_t v = 0;
    // Each byte is routed on its own, so an unaligned word that crosses the end of a region takes
    // every byte from where it belongs.
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{read8(p + i)} << (8 * i);
    return v;
}

void IopMemory::writeSlow8(uint32_t p, uint8_t value) {
    if (p < kIopRamSize) {
        ram_[p] = value;
        written_[p] = 1;
        // Handler 0 is the state of an entry after reset, so the word counts as not decoded and
        // stale code is not run from it.
        decoded_[p >> 2].handler = 0;
    } else if (inScratchpad(p)) {
        scratchpad_[p - kIopScratchpadBase] = value;
    } else if (inSpu2Window(p)) {
        // The SPU2 is accessed in 16-bit units, so a byte is merged into its half: writing 0x12 to
        // the odd address of 0xABCD stores 0x12CD.
        const uint32_t reg = (p & 0x7FEu) | kIopSpu2Base;
        uint16_t half = static_cast<uint16_t>(spu2_->read16(reg));
        const unsigned shift = (p & 1) ? 8 : 0;
        half = static_cast<uint16_t>((half & ~(0xFFu << shift)) | (uint32_t{value} << shift));
        spu2_->write16(reg, half);
    } else {
        const uint32_t word = p & ~3u;
        const unsigned shift = 8 * (p & 3);
        // The other three bytes are written back as read. For the interrupt status, where writing
        // ANDs, this keeps them intact: status 0x0101 with 0xFE written to byte 0 becomes 0x0100.
        const uint32_t old = readRegister(word);
        writeRegister(word, (old & ~(0xFFu << shift)) | (uint32_t{value} << shift));
    }
}

void IopMemory::writeSlow16(uint32_t p, uint16_t value) {
    if (inSpu2Window(p)) {
        spu2_->write16(p, value);
        return;
    }
    // The low byte goes first. In the upper half of a DMA control register the start bit, 24, is
    // in the second byte, so the transfer starts with the first already stored.
    writeSlow8(p, static_cast<uint8_t>(value));
    write8(p + 1, static_cast<uint8_t>(value >> 8));
}

void IopMemory::writeSlow32(uint32_t p, uint32_t value) {
    if ((p & 3) == 0) {
        if (p <= kIopRamSize - 4) {
            std::memcpy(ram_.data() + p, &value, 4);
            std::memset(written_.data() + p, 1, 4);
            decoded_[p >> 2].handler = 0;
        } else if (inScratchpad(p)) {
            std::memcpy(scratchpad_.data() + (p - kIopScratchpadBase), &value, 4);
        } else {
            writeRegister(p, value);
        }
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) write8(p + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t IopMemory::storedRegister(uint32_t p) const {
    const auto it = registers_.find(p);
    return it == registers_.end() ? 0 : it->second;
}

void IopMemory::storeRegister(uint32_t p, uint32_t value) {
    if (const auto it = registers_.find(p); it != registers_.end()) {
        it->second = value;
    } else if (registers_.size() < kIopRegisterStoreLimit) {
        registers_.emplace(p, value);
    }
}

uint32_t IopMemory::readRegister(uint32_t p) {
    if ((p & ~0x7FFu) == kIopSpu2Base) {
        return (static_cast<uint32_t>(spu2_->read16(p)) & 0xFFFF) |
               (static_cast<uint32_t>(spu2_->read16(p + 2)) << 16);
    }
    // writeRegister returns before storing the three interrupt registers, so their values come
    // from the switch below.
    if (const auto it = registers_.find(p); it != registers_.end()) return it->second;
    switch (p) {
    case kIopICtrl: return interruptControl_;
    case kIopIMask: return interruptMask_;
    case kIopIStat: return interruptStatus_;
    default: return 0;
    }
}

void IopMemory::writeRegister(uint32_t p, uint32_t value) {
    if ((p & ~0x7FFu) == kIopSpu2Base) {
        spu2_->write16(p, static_cast<uint16_t>(value));
        spu2_->write16(p + 2, static_cast<uint16_t>(value >> 16));
        return;
    }
    switch (p) {
    case kIopICtrl: interruptControl_ = value & 1; return;
    case kIopIMask: interruptMask_ = value; return;
    // Writing acknowledges interrupts: a 0 bit clears its request and a 1 bit keeps it. Status 0x9
    // with 0xFFFFFFFE written becomes 0x8.
    case kIopIStat: interruptStatus_ &= value; return;
    default: break;
    }
    storeRegister(p, value);
    if ((p == kIopDmaSpu2Core0 || p == kIopDmaSpu2Core1) && (value & (1u << 24)) != 0)
        startSpu2Dma(p, value);
}

// Takes the RAM address from the register 8 below the control register and the block setup from
// the one 4 below, so both must be written before the start bit. The data moves during this call;
// only the completion is delayed, through deviceEvent_.
void IopMemory::startSpu2Dma(uint32_t control, uint32_t value) {
    storeRegister(control, value & ~(1u << 24));  // the channel reads as idle afterwards
    const int core = control == kIopDmaSpu2Core1 ? 1 : 0;
    const uint32_t status = core ? 0x1F900744u : 0x1F900344u;
    spu2_->write16(status, static_cast<uint16_t>(spu2_->read16(status) | 0x80));

    const uint32_t block = storedRegister(control - 4);
    // A zero in either half counts as 1. Setup 0x00040010 means 4 blocks of 16 words, 64 words or
    // 256 bytes; the largest product still fits the 32 bits passed to the SPU2.
    const uint64_t blockWords = (block & 0xFFFF) ? (block & 0xFFFF) : 1;
    const uint64_t blocks = (block >> 16) ? (block >> 16) : 1;
    const uint64_t words = blockWords * blocks;
    const uint32_t address = storedRegister(control - 8);
    const bool toSpu = (value & 1) != 0;
    if (!spu2_->dma(core, ram_.data(), kIopRamSize, address, static_cast<uint32_t>(words), toSpu))
        return;  // an AutoDMA stream: its completion comes from the SPU2
    // A manual transfer that runs past IOP RAM moves nothing but still finishes, so a sound
    // driver waiting for the channel goes on; it finishes as soon as an empty transfer would.
    const bool fits = uint64_t{address & 0x1FFFFFu} + 4 * words <= kIopRamSize;
    // The SPU2 stored into RAM directly, past the write functions that drop decoded words. A
    // transfer to the SPU2 leaves RAM unchanged and needs none of this.
    if (!toSpu && fits) dropDecoded(address & 0x1FFFFFu, 4 * words);
    deviceEvent_.line = core ? 40 : 36;
    // Two cycles a word with a floor of 64: 16 words take 64, 256 words take 512.
    deviceEvent_.delay = fits ? std::max<uint64_t>(2 * words, 64) : 64;
    deviceEvent_.pending = true;
}

bool IopMemory::readBlock(uint32_t address, void* destination, uint64_t size) const {
    uint32_t p = 0;
    // The whole range is checked before copying, so a failed call moves nothing. A null pointer is
    // accepted for an empty copy only.
    if (!ramRange(address, size, p) || (destination == nullptr && size > 0)) return false;
    if (size > 0) copyBlock(destination, ram_.data() + p, static_cast<size_t>(size));
    return true;
}

bool IopMemory::writeBlock(uint32_t address, const void* source, uint64_t size) {
    uint32_t p = 0;
    if (!ramRange(address, size, p) || (source == nullptr && size > 0)) return false;
    if (size > 0) {
        copyBlock(ram_.data() + p, source, static_cast<size_t>(size));
        std::memset(written_.data() + p, 1, static_cast<size_t>(size));
        dropDecoded(p, size);
    }
    return true;
}

bool IopMemory::zeroBlock(uint32_t address, uint64_t size) {
    uint32_t p = 0;
    if (!ramRange(address, size, p)) return false;
    std::memset(ram_.data() + p, 0, static_cast<size_t>(size));
    // Zeroed bytes count as written, so isWritten tells them from bytes that merely hold 0 since
    // reset.
    std::memset(written_.data() + p, 1, static_cast<size_t>(size));
    dropDecoded(p, size);
    return true;
}

bool IopMemory::isWritten(uint32_t address, uint64_t size) const {
    uint32_t p = 0;
    if (!ramRange(address, size, p)) return false;
    const auto begin = written_.begin() + p;
    // An empty range inside RAM counts as written.
    return std::all_of(begin, begin + static_cast<std::ptrdiff_t>(size),
                       [](uint8_t flag) { return flag != 0; });
}

// Ends at the first zero byte or after maximum bytes, so an unterminated string is cut there.
// Reading through read8 lets the address lie outside RAM too.
std::string IopMemory::readString(uint32_t address, uint32_t maximum) {
    std::string text;
    for (uint32_t i = 0; i < maximum; ++i) {
        const char c = static_cast<char>(read8(address + i));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

uint32_t IopMemory::allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixed) {
    // In 64 bits: a size near 4 GB must not round up to a block of 0 bytes.
    const uint64_t rounded = size == 0 ? 16 : ((uint64_t{size} - 1) & ~uint64_t{15}) + 16;
    // Checked before narrowing to 32 bits, which could otherwise turn a huge request into a small
    // one.
    if (rounded > kIopHeapEnd - kIopHeapBase) return 0;
    const uint32_t blockSize = static_cast<uint32_t>(rounded);
    const uint32_t align = alignment <= 4 ? 4 : alignment;
    // alignUp masks with align - 1, which works for powers of two only.
    if ((align & (align - 1)) != 0) return 0;
    if (fixed) {
        const uint64_t start = *fixed;
        const uint64_t end = start + blockSize;
        // A fixed request is placed exactly where asked or fails; align does not move it.
        if (start < kIopHeapBase || end > kIopHeapEnd) return 0;
        // Blocks do not overlap: only the last one starting below the new end can reach it.
        const auto after = blocksByAddress_.lower_bound(static_cast<uint32_t>(end));
        if (after != blocksByAddress_.begin()) {
            const auto below = std::prev(after);
            // Touching is allowed: a block of 0x20 bytes at 0x1000 ends at 0x1020, and a new one
            // may start there.
            if (uint64_t{below->first} + below->second > start) return 0;
        }
        heapBlocks_.push_back({*fixed, blockSize});
        blocksByAddress_.emplace(*fixed, blockSize);
        std::memset(written_.data() + start, 1, blockSize);
        return *fixed;
    }
    uint64_t candidate = alignUp(kIopHeapBase, align);
    // Blocks come in ascending address order, so the first gap that holds the request is the
    // lowest. Otherwise the candidate moves to the aligned end of the block in its way.
    for (const auto& [address, size] : blocksByAddress_) {
        if (candidate + blockSize <= address) break;
        const uint64_t blockEnd = uint64_t{address} + size;
        if (blockEnd > candidate) candidate = alignUp(static_cast<uint32_t>(blockEnd), align);
    }
    // Alignment may have pushed the candidate past the heap's end; testing that first keeps the
    // subtraction from wrapping.
    if (candidate > kIopHeapEnd || kIopHeapEnd - candidate < blockSize) return 0;
    heapBlocks_.push_back({static_cast<uint32_t>(candidate), blockSize});
    blocksByAddress_.emplace(static_cast<uint32_t>(candidate), blockSize);
    // The block counts as written from now until release, although its bytes keep their old
    // contents.
    std::memset(written_.data() + candidate, 1, blockSize);
    return static_cast<uint32_t>(candidate);
}

// Needs the exact start address of a block; an address inside one fails and changes nothing.
bool IopMemory::release(uint32_t address) {
    const auto it = std::find_if(heapBlocks_.begin(), heapBlocks_.end(),
                                 [&](const IopHeapBlock& b) { return b.address == address; });
    if (it == heapBlocks_.end()) return false;
    std::memset(written_.data() + it->address, 0, it->size);
    // This must come before the vector's erase, which invalidates the iterator that supplies the
    // address.
    blocksByAddress_.erase(it->address);
    heapBlocks_.erase(it);
    return true;
}

// Walks the blocks by address with cursor at the end of the space covered so far, and keeps the
// widest gap. An aligned request of the returned size can still fail, since alignment may use up
// part of the gap.
uint32_t IopMemory::largestFreeBlock() const {
    if (heapBlocks_.empty()) return kIopHeapEnd - kIopHeapBase;
    uint32_t cursor = kIopHeapBase;
    uint32_t best = 0;
    for (const auto& [address, size] : blocksByAddress_) {
        const uint32_t end = address + size;
        if (end <= cursor) continue;
        if (address > cursor) best = std::max(best, std::min(address, kIopHeapEnd) - cursor);
        // Nothing is free behind a block that reaches the heap's end, so the tail gap below does
        // not apply.
        if (end >= kIopHeapEnd) return best;
        cursor = end;
    }
    // The space after the last block competes with the gaps found between blocks.
    return std::max(kIopHeapEnd - cursor, best);
}

std::optional<IopHeapBlock> IopMemory::findBlock(uint32_t address) const {
    const auto after = blocksByAddress_.upper_bound(address);
    if (after == blocksByAddress_.begin()) return std::nullopt;
    const auto block = std::prev(after);
    // The block found starts at or below address, so the subtraction cannot wrap. The end is
    // exclusive: 0x10 bytes at 0x2000 contain 0x200F but not 0x2010.
    if (address - block->first >= block->second) return std::nullopt;
    return IopHeapBlock{block->first, block->second};
}

}  // namespace vexa::iop::detail
