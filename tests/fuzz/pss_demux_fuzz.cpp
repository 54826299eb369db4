// The PSS demultiplexer on arbitrary input, with an oracle: the held bytes and their address
// map stay equal in length and bounded, every event's payload lies inside the input's guest
// range, and a final parse leaves nothing held.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "film/film_registry.h"
#include "film/pss_demux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kKey = 0x100000;
    constexpr uint32_t kBase = 0x200000;
    FilmRegistry& r = filmRegistry();
    std::lock_guard lock(r.filmRegistryMutex);
    resetFilmRegistry();
    r.callbacks[kKey] = {{0, 0, 0x120000, 0, 1, 1}, {2, 0, 0x120000, 0, 2, 1}, {3, 0, 0x120000, 0, 3, 1}};
    MpegStreamState& s = getMpegStream(kKey);
    std::vector<MpegStreamCallbackEvent> events;
    // The input taken in pieces of varying size, as a ring of CD sectors would give it.
    size_t at = 0;
    for (size_t piece = 1; at < size; piece = piece * 7 % 4093 + 1) {
        const size_t n = std::min(piece, size - at);
        s.hasData = 1;
        s.pssBytes.insert(s.pssBytes.end(), data + at, data + at + n);
        for (size_t i = 0; i < n; ++i) s.pssAddresses.push_back(static_cast<uint32_t>(kBase + at + i));
        parsePss(kKey, s, events, false);
        at += n;
        if (s.pssBytes.size() != s.pssAddresses.size()) std::abort();
        if (s.pssBytes.size() > kPssHeldLimit + 4096 + 65542) std::abort();
    }
    for (const MpegStreamCallbackEvent& e : events)
        if (e.address < kBase || uint64_t{e.address} + e.length > kBase + size || e.callbacks.empty()) std::abort();
    std::vector<MpegStreamCallbackEvent> discarded;
    parsePss(kKey, s, discarded, true);
    if (!s.pssBytes.empty() || !s.pssAddresses.empty()) std::abort();
    resetFilmRegistry();
    return 0;
}
