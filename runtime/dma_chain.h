// DMA chain tags and the limits of one chain walk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dma_tag {
inline constexpr uint32_t kRefe = 0, kCnt = 1, kNext = 2, kRef = 3, kRefs = 4, kCall = 5,
                          kRet = 6, kEnd = 7;
}

// A walk ends at the latest after this many tags (a looping chain), or once it has gathered
// this many bytes (a loop of tags with data would otherwise grow the buffer without bound).
inline constexpr uint32_t kMaxChainTags = 0x100000;
inline constexpr size_t kMaxChainBytes = size_t{64} << 20;
