// What can make the EE's accounting step do more than count, summarised for the whole process in
// one word, so that the usual step tests it with one load: EE timers that count (in any runtime),
// GIF_STAT slots that may hold FIFO count bits, and the timing scopes while not known to be off.
// Every writer of those keeps its part up to date; 0 means none is present anywhere.
#pragma once

#include <atomic>
#include <cstdint>

namespace step_work {

inline constexpr uint32_t kScopesMaybeOn = 1;       // the timing scopes are on or not settled yet
inline constexpr uint32_t kCountingTimer = 1u << 8;  // one per timer MODE with CUE set (bits 8-19)
inline constexpr uint32_t kGifFifoCount = 1u << 20;  // one per memory whose GIF_STAT may hold FIFO counts

namespace detail {
inline std::atomic<uint32_t> word{kScopesMaybeOn};
}  // namespace detail

inline uint32_t current() { return detail::word.load(std::memory_order_relaxed); }
inline bool none() { return current() == 0; }
inline void add(uint32_t unit) { detail::word.fetch_add(unit, std::memory_order_relaxed); }
inline void remove(uint32_t unit) { detail::word.fetch_sub(unit, std::memory_order_relaxed); }
inline void setScopesMaybeOn(bool on) {
    if (on) detail::word.fetch_or(kScopesMaybeOn, std::memory_order_relaxed);
    else detail::word.fetch_and(~kScopesMaybeOn, std::memory_order_relaxed);
}

}  // namespace step_work
