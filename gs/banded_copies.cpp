// Copies of local memory an epilogue makes on a worker, split in chunks that the workers waiting
// for the epilogue claim; the feedback copy (the texture source of primitives that sample what
// they draw) is refreshed so. A vblank snapshot's copy is in banded_snapshots.cpp.
#include "gs/banded_core.h"

#include "runtime/copy_block.h"

namespace gs_bande_detail {

// Copies one claimed chunk of the running shared copy; false when none is left to claim.
bool BandeCore::helpCopy() {
    uint64_t claim = copyClaim.value.load(std::memory_order_acquire);
    while ((claim & 0xFFFFu) < ((claim >> 16) & 0xFFFFu)) {
        if (!copyClaim.value.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) continue;
        // The copy cannot finish before this chunk is counted, so its arguments stay put.
        const uint32_t chunk = static_cast<uint32_t>(claim & 0xFFFFu);
        if (copyListed == 0) {
            const uint32_t piece = (copyBytes + kCopyChunks - 1) / kCopyChunks;
            const uint32_t offset = std::min(copyBytes, chunk * piece);
            copyBlock(copyTarget + offset, copySource + offset, std::min(piece, copyBytes - offset));
        } else {
            // Runs of consecutive pages of the chunk's part of the list.
            for (uint32_t i = chunk * copyPiece, end = std::min(i + copyPiece, copyListed); i < end;) {
                const uint32_t p = copyList[i];
                uint32_t q = p + 1;
                for (++i; i < end && copyList[i] == q; ++i) ++q;
                copyBlock(copyTarget + size_t{p} * kPageBytes, copySource + size_t{p} * kPageBytes,
                          size_t{q - p} * kPageBytes);
            }
        }
        copyChunksDone.value.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }
    return false;
}

// A copy on a worker inside an epilogue, split with the workers that wait for it.
// `pages`: only those (whole pages of local memory, `bytes` its full size), else every byte.
void BandeCore::sharedCopy(uint8_t* target, const uint8_t* source, uint32_t bytes, const PageSet* pages) {
    copyTarget = target;
    copySource = source;
    copyBytes = bytes;
    copyListed = 0;
    uint32_t chunks = kCopyChunks;
    if (pages != nullptr) {
        for (uint32_t w = 0; w < kPages / 64; ++w)
            for (uint64_t bits = pages->words[w]; bits != 0; bits &= bits - 1)
                copyList[copyListed++] = static_cast<uint16_t>(w * 64 + __builtin_ctzll(bits));
        if (copyListed == 0) return;
        copyPiece = (copyListed + kCopyChunks - 1) / kCopyChunks;
        chunks = (copyListed + copyPiece - 1) / copyPiece;
    }
    copyChunksDone.value.store(0, std::memory_order_relaxed);
    copyClaim.value.store(++copyNumber << 32 | uint64_t{chunks} << 16, std::memory_order_release);
    while (helpCopy()) {
    }
    spinUntil([&] { return copyChunksDone.value.load(std::memory_order_acquire) == chunks; }, 499);
}

// A closing command, on a worker inside an epilogue: the copy is made whole the first time
// (and when the memory's size changed), then page by page, shared with the waiting workers.
void BandeCore::refreshFeedbackCopy(const PageSet& pages) {
    if (localMemory == nullptr) return;
    if (feedbackCopy.size() != localMemorySize) {
        feedbackCopy.assign(localMemory, localMemory + localMemorySize);
        return;
    }
    sharedCopy(feedbackCopy.data(), localMemory, localMemorySize,
               localMemorySize == kPages * kPageBytes ? &pages : nullptr);
}

}  // namespace gs_bande_detail
