// PSS demultiplexing: the game's MPEG program streams split into video (to the decoder) and
// audio and private payloads (to the game's stream callbacks), with the guest address of every
// byte kept so that the callbacks receive pointers into the game's own buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "film/film_registry.h"

struct PesHeader {
    uint64_t payloadOffset = 0;
    int64_t pts = -1;
    int64_t dts = -1;
};

// Bytes a player may hold while a packet without a length waits for the next start code;
// beyond it the packet is taken as it stands.
inline constexpr uint64_t kPssHeldLimit = 1u << 20;

// (lock held) Takes count guest bytes into the player's PSS input and parses; answers the
// bytes taken.
uint64_t appendPssBytes(uint32_t key, MpegStreamState& stream, uint8_t* rdram, uint32_t address, uint64_t count,
                        std::vector<MpegStreamCallbackEvent>& events);
// (lock held) Parses what it can; final also takes incomplete data at the end.
void parsePss(uint32_t key, MpegStreamState& stream, std::vector<MpegStreamCallbackEvent>& events, bool final);
PesHeader parsePesHeader(const uint8_t* packet, uint64_t length);
// (lock held) An event for the stream callbacks registered for the type; none without them.
void emitStreamEvent(uint32_t key, uint32_t streamType, uint32_t address, uint32_t length,
                     std::vector<MpegStreamCallbackEvent>& events, int64_t pts, int64_t dts);

// The fifth argument of a guest call: t0, or the word at sp + 16 when t0 is 0.
struct R5900Context;
uint32_t filmFifthArgument(uint8_t* rdram, const R5900Context* ctx);
