// The streaming calls (sceCdSt*): the drive is modelled as a producer whose output grows by one
// step per vblank at the read mode's rate; reads hand the game as many sectors as have arrived,
// straight into its buffer, and a blocking read sleeps until the vblank at which enough exist.
#pragma once

#include <cstdint>
#include <functional>

struct R5900Context;
class PS2Runtime;

struct CdStreamState {
    uint32_t endLbn = 0xFFFFFFFF;  // end of the mapped loose file being streamed; none for the image
    uint8_t started = 0;
    uint8_t paused = 0;
    uint32_t bufferSectors = 64;
    uint32_t sectorsPerBank = 16;
    uint32_t rate = 2700;  // sectors per second
    uint64_t produced = 0;
    uint64_t consumed = 0;
    uint64_t remainder = 0;  // in 1/60000 sector
    uint64_t lastVblank = 0;
};

CdStreamState& cdStreamState();

// Moves the drive and the stream to lbn; the modelled buffer empties.
void cdSeekTo(uint32_t lbn, PS2Runtime* runtime);
// Stops the stream and restores the start values, endLbn excepted.
void resetCdStream();
// Brings production up to the current vblank.
void advanceCdStream(PS2Runtime* runtime);
// The vblank count at which that many more sectors will have been produced.
uint64_t cdStreamWakeVblank(PS2Runtime* runtime, uint32_t sectors);

struct CdStReadContinuation {
    uint32_t requested = 0;
    uint32_t buffer = 0;
    uint32_t errorAddress = 0;
    uint32_t delivered = 0;
};

// The delivery loop of sceCdStRead, and its resumption after a wait.
void continueCdStRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, CdStReadContinuation request);

// Where the stream's time comes from: by default the runtime's scheduler (vblank count and
// vsync wait). Tests put a fake clock in its place.
struct CdStreamClock {
    std::function<uint64_t()> vblankCount;
    // Blocks the guest thread until the vblank count exceeds afterCount, then runs resume with
    // the woken thread's context; does not return.
    std::function<void(uint64_t afterCount, std::function<void(R5900Context&)> resume)> waitVSync;
};
// An empty clock (no vblankCount) restores the default.
void setCdStreamClock(CdStreamClock clock);
