// The PSS parser and the bitstream handlers sceMpegAddBs, sceMpegDemuxPss, sceMpegDemuxPssRing.
#include "film/pss_demux.h"

#include <algorithm>
#include <cstring>

#include "film/film_decoder.h"
#include "film/film_host.h"
#include "film/mpeg_stubs.h"
#include "stubs/stub_convention.h"

namespace {

using ps2_stubs::argU32;

// Bytes taken between two looks at the picture queue: one PSS pack, so a full queue holds the
// input back within a pack.
constexpr uint64_t kPieceChunk = 2048;

// For these codes parsePss steps over the packet by its 16-bit length without calling
// parsePesHeader, so nothing in them reaches the decoder or a callback.
bool skippedWhole(uint8_t code) {
    switch (code) {
    case 0xBB: case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF: return true;
    default: return false;
    }
}

// Joins a 33-bit time stamp spread over five bytes, dropping the marker bits between its parts: 3
// bits from b[0], then 8, 7, 8 and 7. For 21 00 05 BF 21 the last three bytes give 2 << 15, 191 <<
// 7 and 16, together 90000. The caller must have checked that five bytes are there.
int64_t timeStamp(const uint8_t* b) {
    return static_cast<int64_t>((uint64_t{(b[0] >> 1) & 7u} << 30) | (uint64_t{b[1]} << 22) |
                                (static_cast<uint64_t>(b[2] >> 1) << 15) | (uint64_t{b[3]} << 7) | (b[4] >> 1));
}

uint16_t be16(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }

// Walks a guest buffer in pieces that cross no 32 MB boundary and no end of a memory window;
// visit answers how much of its piece it took. Answers the bytes taken, which end at an address
// that does not translate or where visit took less than its piece.
template <typename Visit>
uint64_t walkGuestBuffer(uint8_t* rdram, uint32_t address, uint64_t count, Visit visit) {
    uint64_t taken = 0;
    while (taken < count) {
        const uint32_t at = static_cast<uint32_t>(address + taken);
        // Distance to the next 32 MB boundary: at 0x01FFFF00 the piece is at most 0x100 bytes, and
        // the next turn translates the address beyond the boundary anew.
        uint64_t piece = std::min<uint64_t>(count - taken, 0x2000000u - (at & 0x1FFFFFFu));
        const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, at);
        if (!p) break;
        piece = std::min<uint64_t>(piece, p.window);
        const uint64_t used = visit(p.host, at, piece);
        taken += used;
        // A short take ends the walk, so the answer is one unbroken run from the start of the
        // buffer and the caller can resume at address + taken.
        if (used < piece) break;
    }
    return taken;
}

void wakeAfterDemux(PS2Runtime* runtime, uint32_t key, const std::vector<uint32_t>& keys, bool queueChanged,
                    bool anyFinished) {
    // The calling player may also be among the ended ones; it is woken once here and passed over
    // in the loop below.
    const bool listed = std::find(keys.begin(), keys.end(), key) != keys.end();
    if (listed || queueChanged || anyFinished) film_host::wake(runtime, key, kFilmWakeLookAgain);
    for (uint32_t other : keys)
        if (other != key) film_host::wake(runtime, other, kFilmWakeLookAgain);
}

// The shared body of the two demultiplexing handlers, after the bytes are taken.
struct DemuxOutcome {
    uint64_t taken = 0;
    // Set when the film has ended and this call took at least one byte, so that lowering the
    // result by one cannot go below zero.
    bool adjust = false;
};

// Runs take under the registry lock to consume bytes and gather events, then wakes the waiting
// players, sets the guest result and hands over the events. Take supplies what differs between the
// linear and the ring handler.
template <typename Take>
void demuxHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool adjustResult, Take take) {
    const uint32_t key = argU32(ctx, reg::a0);
    FilmRegistry& r = filmRegistry();
    std::vector<MpegStreamCallbackEvent> events;
    std::vector<uint32_t> keys;
    bool anyFinished = false;
    bool queueChanged = false;
    DemuxOutcome out;
    {
        // The lock covers the parsing and the registry counters only. It is released before the
        // wakes and the callbacks below, since guest code run by a callback may call handlers that
        // take this mutex themselves.
        std::lock_guard lock(r.filmRegistryMutex);
        MpegStreamState& s = getMpegStream(key);
        const size_t before = s.pictureQueue.size();
        out.taken = take(key, s, events);
        r.demuxedBytes += out.taken;
        // Other players can end here too: once the disc stream is over and all its bytes have been
        // demultiplexed, the ended ones are collected in keys, to be woken after the lock is gone.
        if (r.cdStreamEnded && r.demuxedBytes >= r.streamBytes) collectEndedStreams(keys, anyFinished);
        out.adjust = s.ended && out.taken >= 1;
        queueChanged = s.pictureQueue.size() != before;
    }
    wakeAfterDemux(runtime, key, keys, queueChanged, anyFinished);
    // With 2048 bytes taken from an ended film, sceMpegDemuxPss answers 2047 and
    // sceMpegDemuxPssRing 2048.
    const uint64_t result = out.taken - (adjustResult && out.adjust ? 1 : 0);
    ps2_stubs::setReturnS32(ctx, static_cast<int32_t>(result));
    // Must stay last: it returns only when there is no callback to run, so the wakes and the
    // return value have to be done before it.
    ps2_stubs::dispatchStreamCallbacks(rdram, ctx, runtime, events);
}

}  // namespace

PesHeader parsePesHeader(const uint8_t* p, uint64_t length) {
    PesHeader h;
    // An offset equal to the length means no payload; the early returns for short or cut headers
    // rely on it.
    h.payloadOffset = length;
    if (length < 7) return h;
    // MPEG-2 form: the top bits of byte 6 are 10, and byte 8 counts the header bytes after it.
    // With p[8] = 5 the payload starts at 14, which leaves room for a PTS but no DTS.
    if (length >= 9 && (p[6] & 0xC0) == 0x80) {
        const uint64_t end = std::min<uint64_t>(uint64_t{p[8]} + 9, length);
        // The checks against end keep a stamp from being read out of the payload when the flags
        // promise more than the header length holds.
        if ((p[7] & 0x80) && end >= 14) h.pts = timeStamp(p + 9);
        if (p[7] >= 0xC0 && end >= 19) h.dts = timeStamp(p + 14);
        h.payloadOffset = end;
        return h;
    }
    // MPEG-1 form: any number of FF stuffing bytes, an optional two-byte buffer field starting
    // with bits 01, then a byte that tells which stamps follow.
    uint64_t i = 6;
    while (i < length && p[i] == 0xFF) ++i;
    if (length - i >= 2 && (p[i] & 0xC0) == 0x40) i += 2;
    if (i >= length) return h;
    const uint8_t c = p[i];
    if ((c & 0xF0) == 0x20 && length - i >= 5) {
        h.pts = timeStamp(p + i);
        h.payloadOffset = i + 5;
    } else if ((c & 0xF0) == 0x30 && length - i >= 10) {
        h.pts = timeStamp(p + i);
        h.dts = timeStamp(p + i + 5);
        h.payloadOffset = i + 10;
    } else {
        // 0F is the one-byte mark for no time stamps and is skipped; any other byte is taken as
        // the first of the payload.
        h.payloadOffset = c == 0x0F ? i + 1 : i;
    }
    return h;
}

void emitStreamEvent(uint32_t key, uint32_t streamType, uint32_t address, uint32_t length,
                     std::vector<MpegStreamCallbackEvent>& events, int64_t pts, int64_t dts) {
    FilmRegistry& r = filmRegistry();
    const auto it = r.callbacks.find(key);
    if (it == r.callbacks.end()) return;
    MpegStreamCallbackEvent e;
    // The matching callbacks are copied into the event, because it is dispatched after the lock is
    // released, when the registry's list may have changed.
    for (const MpegRegisteredCallback& c : it->second)
        if (c.isStream && c.type == streamType) e.callbacks.push_back(c);
    if (e.callbacks.empty()) return;
    e.key = key;
    e.streamType = streamType;
    e.address = address;
    e.length = length;
    e.pts = pts < 0 ? -1 : pts;
    e.dts = dts < 0 ? -1 : dts;
    events.push_back(std::move(e));
}

// Consumes whole packs and packets from the front of the held bytes and leaves an unfinished one
// for the next call. With final set nothing more is coming, so a cut packet is used as far as it
// goes and other remains are dropped.
void parsePss(uint32_t key, MpegStreamState& s, std::vector<MpegStreamCallbackEvent>& events, bool final) {
    std::vector<uint8_t>& b = s.pssBytes;
    std::vector<uint32_t>& a = s.pssAddresses;
    size_t pos = 0;  // bytes before pos are dropped when the parser returns
    const auto discard = [&] {
        b.clear();
        a.clear();
    };
    // Both arrays lose the same front part: entry i of the addresses must go on naming the guest
    // address of byte i.
    const auto keep = [&] {
        b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(pos, b.size())));
        a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(pos, a.size())));
    };
    const auto incomplete = [&] { final ? discard() : keep(); };

    while (true) {
        if (s.ended) return discard();
        const size_t held = b.size() - pos;
        if (held < 4) return incomplete();
        size_t start = SIZE_MAX;
        for (size_t i = pos; i + 4 <= b.size(); ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
                start = i;
                break;
            }
        if (start == SIZE_MAX) {
            if (final) return discard();
            // No start code in the held bytes, but the last three could begin one, such as 00 00
            // 01 with its code byte still to come, so they stay.
            pos = b.size() - 3;
            return keep();
        }
        pos = start;
        const uint8_t* u = b.data() + pos;
        const size_t have = b.size() - pos;
        const uint8_t code = u[3];

        // A pack header takes 12 bytes in the MPEG-1 form and 14 plus up to 7 stuffing bytes in
        // the MPEG-2 form: low bits of 3 in byte 13 make it 17.
        if (code == 0xBA) {
            if (have < 12) return incomplete();
            size_t length = 12;
            if ((u[4] & 0xC0) == 0x40) {
                if (have < 14) return incomplete();
                length = 14 + (u[13] & 7);
                if (have < length) return incomplete();
            }
            pos += length;
            continue;
        }
        // The end code drains the decoder into the picture queue and drops whatever follows. The
        // recorded generation lets appendPssBytes tell leftover bytes of this stream from the
        // first bytes of a new one.
        if (code == 0xB9) {
            s.ended = 1;
            s.generation = filmRegistry().cdStreamGeneration;
            if (s.decoder) s.decoder->flush(s.pictureQueue);
            return discard();
        }
        if (have < 6) return incomplete();
        const size_t length = be16(u + 4);
        if (skippedWhole(code)) {
            if (have < length + 6) return incomplete();
            pos += length + 6;
            continue;
        }
        size_t packet = 0;
        if (length != 0) {
            if (!final && have < length + 6) return keep();
            // The six bytes before the payload count are included; the minimum only matters with
            // final, where the last packet may be cut short.
            packet = std::min(length + 6, have);
        } else {
            // A packet of length 0 runs to the next 00 00 01. If none is held yet it waits for
            // more input, up to kPssHeldLimit, so that the held bytes cannot grow without end.
            size_t next = SIZE_MAX;
            if (have >= 10)
                for (size_t i = 6; i + 4 <= have; ++i)
                    if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1) {
                        next = i;
                        break;
                    }
            if (next != SIZE_MAX) {
                packet = next;
            } else if (final || have > kPssHeldLimit) {
                packet = have;
            } else {
                return keep();
            }
        }
        const bool video = code >= 0xE0 && code <= 0xEF;
        const bool audio = code == 0xBD || (code >= 0xC0 && code <= 0xDF);
        if (video || audio) {
            const PesHeader h = parsePesHeader(u, packet);
            const uint64_t payloadLength = packet - h.payloadOffset;
            // False when the payload would start at the very end of the held bytes, where no
            // address exists; such a payload is empty.
            const bool addressed = pos + h.payloadOffset < a.size();
            const uint32_t address = addressed ? a[pos + h.payloadOffset] : 0;
            const uint8_t* payload = u + h.payloadOffset;
            if (payloadLength != 0 && video) {
                if (addressed)
                    emitStreamEvent(key, 0, address, static_cast<uint32_t>(payloadLength), events, h.pts, h.dts);
                // A missing stamp of -1 becomes all ones here, the same value sceMpegAddBs passes
                // for data without stamps.
                feedVideoBytes(s, payload, payloadLength, static_cast<uint64_t>(h.pts), static_cast<uint64_t>(h.dts));
            } else if (payloadLength != 0 && addressed) {
                // Only a packet with the SShd tag sets the format; later audio packets without it
                // keep the remembered choice of stream type 2 or 3. The 16-byte minimum keeps the
                // reads at 4 and 12 inside the payload.
                if (payloadLength >= 16 && std::memcmp(payload + 4, "SShd", 4) == 0)
                    s.ssAudioFormatOne = payload[12] == 1;
                emitStreamEvent(key, s.ssAudioFormatOne ? 2 : 3, address, static_cast<uint32_t>(payloadLength), events,
                                h.pts, h.dts);
            }
        }
        pos += packet;
    }
}

uint64_t appendPssBytes(uint32_t key, MpegStreamState& s, uint8_t* rdram, uint32_t address, uint64_t count,
                        std::vector<MpegStreamCallbackEvent>& events) {
    if (count == 0 || !rdram) return 0;
    FilmRegistry& r = filmRegistry();
    return walkGuestBuffer(rdram, address, count, [&](const uint8_t* host, uint32_t at, uint64_t piece) {
        // Taken in chunks, so the held bytes and their address map stay bounded.
        uint64_t done = 0;
        while (done < piece) {
            // Parsing after each chunk lets the queue check below see the pictures just decoded. A
            // call with 5000 bytes goes in as 2048, 2048 and 904, and answers 2048 if the queue
            // fills after the first.
            const uint64_t n = std::min(piece - done, kPieceChunk);
            // Data held from an earlier disc stream must not run into the new one, so the player
            // starts over with an empty state.
            if (s.hasData && s.generation != r.cdStreamGeneration) s = freshMpegStream();
            if (s.ended) {
                // After the end code, further bytes of the same stream are counted as taken but
                // not parsed, so the game can empty its buffer.
                if (s.generation == r.cdStreamGeneration) {
                    s.hasData = 1;
                    done += n;
                    continue;
                }
                s = freshMpegStream();
            }
            // A full picture queue: the rest stays in the game's buffer, and the game's next call,
            // once a picture has been taken, takes it from there (the count answered says where).
            if (filmInputHeldBack(s)) {
                s.inputHeldBack = 1;
                break;
            }
            s.inputHeldBack = 0;
            if (!s.hasData) s.generation = r.cdStreamGeneration;
            s.hasData = 1;
            s.pssBytes.insert(s.pssBytes.end(), host + done, host + done + n);
            const uint32_t first = static_cast<uint32_t>(at + done);
            // One address per byte lets a packet that wraps from the end of a ring to its start
            // still map any of its bytes to the right place.
            for (uint64_t i = 0; i < n; ++i) s.pssAddresses.push_back(static_cast<uint32_t>(first + i));
            parsePss(key, s, events, false);
            done += n;
        }
        return done;
    });
}

uint32_t filmFifthArgument(uint8_t* rdram, const R5900Context* ctx) {
    const uint32_t t0 = argU32(ctx, reg::t0);
    if (t0 != 0 || !rdram) return t0;
    const uint32_t at = argU32(ctx, reg::sp) + 16;
    uint32_t word = 0;
    // Read little-endian byte by byte, with the mask on each address, so an unaligned or
    // out-of-range stack pointer stays inside guest RAM.
    for (uint32_t i = 0; i < 4; ++i) word |= uint32_t{rdram[(at + i) & ps2_stubs::kGuestRamMask]} << (8 * i);
    return word;
}

namespace ps2_stubs {

// Takes bare video data without a PSS wrapper straight to the decoder. No stream events arise, and
// the answer is the number of bytes taken, which is lower than count when the queue fills.
void sceMpegAddBs(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t key = argU32(ctx, reg::a0);
    const uint32_t address = argU32(ctx, reg::a1);
    const uint32_t count = argU32(ctx, reg::a2);
    FilmRegistry& r = filmRegistry();
    uint64_t given = 0;
    bool wake = false;
    {
        std::lock_guard lock(r.filmRegistryMutex);
        MpegStreamState& s = getMpegStream(key);
        const size_t before = s.pictureQueue.size();
        if (count != 0 && rdram)
            given = walkGuestBuffer(rdram, address, count, [&](const uint8_t* host, uint32_t, uint64_t piece) {
                // As in the demultiplexer: a full queue leaves the rest in the game's buffer for
                // its next call (an ended film takes everything: its decoder is drained).
                uint64_t done = 0;
                while (done < piece && (s.ended || !filmInputHeldBack(s))) {
                    const uint64_t n = std::min(piece - done, kPieceChunk);
                    feedVideoBytes(s, host + done, n, ~uint64_t{0}, ~uint64_t{0});
                    done += n;
                }
                return done;
            });
        // An ended film wakes its player even when nothing was taken or queued.
        wake = (given != 0 && s.pictureQueue.size() != before) || s.ended;
    }
    if (wake) film_host::wake(runtime, key, kFilmWakeLookAgain);
    setReturnS32(ctx, static_cast<int32_t>(given));
}

void sceMpegDemuxPss(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, reg::a1);
    const uint32_t count = argU32(ctx, reg::a2);
    demuxHandler(rdram, ctx, runtime, true,
                 [&](uint32_t key, MpegStreamState& s, std::vector<MpegStreamCallbackEvent>& events) {
                     return appendPssBytes(key, s, rdram, address, count, events);
                 });
}

void sceMpegDemuxPssRing(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t start = argU32(ctx, reg::a1);
    const uint32_t count = argU32(ctx, reg::a2);
    const uint32_t ringStart = argU32(ctx, reg::a3);
    const uint32_t ringSize = filmFifthArgument(rdram, ctx);
    demuxHandler(rdram, ctx, runtime, false,
                 [&](uint32_t key, MpegStreamState& s, std::vector<MpegStreamCallbackEvent>& events) -> uint64_t {
                     if (count == 0) return 0;
                     // The mask ignores the upper address bits, so the start and the ring may be
                     // given through different mirrors: 0x20100800 in a ring at 0x00100000 gives
                     // offset 0x800.
                     const uint32_t offset = (start - ringStart) & 0x1FFFFFFu;
                     // Without a usable ring description, or with a start outside the ring, the
                     // buffer is taken as linear.
                     if (ringStart == 0 || ringSize == 0 || ringSize > 0x2000000u || offset >= ringSize)
                         return appendPssBytes(key, s, rdram, start, count, events);
                     // For a ring of 0x10000 bytes, offset 0xF800 and count 0x1000, the first part
                     // is 0x800 bytes and the other 0x800 come from ringStart.
                     const uint32_t room = ringSize - offset;
                     const uint32_t first = std::min(count, room);
                     uint64_t taken = appendPssBytes(key, s, rdram, start, first, events);
                     // The wrapped part follows only when the first was taken whole; otherwise the
                     // stream would skip the bytes left behind.
                     if (count > room && taken == first)
                         taken += appendPssBytes(key, s, rdram, ringStart, count - room, events);
                     return taken;
                 });
}

}  // namespace ps2_stubs
