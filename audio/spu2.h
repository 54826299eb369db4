// The SPU2 sound processor of the IOP side: 2 MB of sound memory, two cores of 24 ADPCM voices
// with envelopes, reverb in a work area of sound memory, manual DMA and AutoDMA streams from IOP
// memory, the interrupt-address check, and the pacing that turns elapsed time into 48 kHz frames
// for the audio ring. Every entry point runs on the thread that runs the IOP (GameThread).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

struct GuestTimebase;

// The 24 voices of a core, field by field: each array is indexed by voice, so that the mixer
// steps four voices at a time through the fields one stage of the voice step needs.
struct Spu2Voices {
    alignas(32) int32_t level[24]{};
    alignas(32) int32_t envCounter[24]{};
    alignas(32) int32_t volLeft[24]{}, volRight[24]{};
    alignas(32) int32_t volLeftCounter[24]{}, volRightCounter[24]{};
    alignas(32) uint32_t pitchCounter[24]{};  // 1/4096 of a source sample
    alignas(32) int32_t decodeIndex[24];      // 0-28, 28 when the next source step decodes a block
    // Per voice: entries 0-3 hold the interpolation history as it was when the block was
    // decoded, entries 4-31 the block's 28 samples; the history after decodeIndex samples of
    // the block is entries decodeIndex to decodeIndex + 3.
    alignas(16) int16_t samples[24][32]{};
    alignas(16) uint16_t volLeftReg[24]{}, volRightReg[24]{}, pitch[24]{}, adsr1[24]{}, adsr2[24]{};
    alignas(16) uint8_t phase[24]{};  // 0 off, 1 attack, 2 decay, 3 sustain, 4 release
    uint8_t blockFlags[24]{};         // bit 0 end, bit 1 repeat, bit 2 loop start
    uint32_t ssa[24]{}, lsa[24]{}, nax[24]{};
    int32_t hist1[24]{}, hist2[24]{};
    bool lsaFixed[24]{};
    bool lsaWritten[24]{};

    Spu2Voices() {
        for (int32_t& i : decodeIndex) i = 28;
    }
    const int16_t* decoded(int v) const { return samples[v] + 4; }
    // Entry k (0-3, oldest first) of voice v's interpolation history.
    int32_t interp(int v, int k) const { return samples[v][decodeIndex[v] + k]; }
};

struct Spu2Core {
    Spu2Voices voices;
    uint32_t endFlags = 0;
    uint32_t tsa = 0;
    uint32_t irqa = 0;
    uint32_t esa = 0;
    uint32_t eea = 0;
    // Reverb histories: 64 entries stored twice (entry i also at i + 64), so that a window of 39
    // never wraps.
    int16_t reverbInL[128]{}, reverbInR[128]{};
    int16_t reverbOutL[128]{}, reverbOutR[128]{};
    uint32_t reverbIndex = 0;
    // The work-area cells of each side's reverb call (left, right): each cell's position (the
    // frame pair count plus the cell's register offsets, in 32 bits), that position modulo the
    // area's size, and the sound-memory address it gives, advanced by one a call. Rebuilt by
    // division when a reverb register is written, when the area moves, or when the frame count
    // does not follow on.
    struct ReverbCells {
        alignas(16) uint32_t position[16]{};
        alignas(16) uint32_t ring[16]{};
        alignas(16) uint32_t address[16]{};
        uint32_t esa = 0, eea = 0, pos = 0, size = 0;
        bool valid = false;
    } reverbCells[2];
    bool streamActive = false;
    const uint8_t* streamBase = nullptr;  // IOP memory feeding the stream (not owned)
    uint32_t streamSize = 0;
    uint32_t streamOffset = 0;
    uint32_t streamRemaining = 0;
    int16_t streamBlock[512]{};  // 256 left samples, then 256 right samples
    int32_t streamPos = 256;
};

class Spu2 {
public:
    Spu2();
    ~Spu2();
    Spu2(const Spu2&) = delete;
    Spu2& operator=(const Spu2&) = delete;

    void reset();
    int32_t read16(uint32_t address);
    void write16(uint32_t address, uint16_t value);
    // Returns true when the transfer is done on return, false when it started an AutoDMA stream.
    bool dma(int core, uint8_t* iopMemory, uint32_t iopMemorySize, uint32_t iopAddress, uint32_t words,
             bool toSpu);
    void tick();
    // Every kTickActEvery-th tick paces and mixes, and so does every kClockCheckEvery-th one that
    // comes kActAfterNs of steady time or more after the last acting tick (never before the
    // first): the IOP runs seldom while the EE idles or waits for the disc, some 120 times a
    // second, and the SPU2 must still act many times a second to keep up with real time. The
    // clock is read on one counting tick in four only, since the IOP's clock-only run, which
    // counts the ticks, lies on the EE's hot path.
    static constexpr uint32_t kTickActEvery = 16;
    static constexpr uint32_t kClockCheckEvery = 4;
    static constexpr int64_t kActAfterNs = 10'000'000;
    bool nextTickCountsByNumber() const { return (tickCalls + 1) % kTickActEvery != 0; }
    bool nextTickReadsClock() const { return (tickCalls + 1) % kClockCheckEvery == 0; }
    // Out of line: the clock-only run keeps its inline part small.
    [[gnu::noinline]] bool actDueByClock() const;
    // The next pending IOP interrupt number (36, 40 for the stream events, 9 for the SPU2
    // interrupt), or -1.
    int32_t popEvent();

    void keyOn(int core, uint32_t mask);
    void keyOff(int core, uint32_t mask);
    int decodeBlock(int core, int v);
    void mixSample(int32_t& outLeft, int32_t& outRight);
    void processReverb(int core, int32_t inLeft, int32_t inRight, int32_t& outLeft, int32_t& outRight);
    uint32_t reverbAddress(int core, uint32_t offsetA, uint32_t offsetB) const;
    void checkIrq(uint32_t start, uint64_t length);

    // Time sources of the pacing: the steady clock in ns and the game clock's timebase. Tests
    // put their own in; the defaults are the process's clock and the EE game clock.
    std::function<int64_t()> clockNs;
    const GuestTimebase* timebase = nullptr;

    std::unique_ptr<uint16_t[]> ram;  // 1,048,576 halfwords
    uint16_t regs[1024]{};
    Spu2Core cores[2];
    uint32_t events = 0;  // bit 4 core 0 stream, bit 8 core 1 stream, bit 9 interrupt

    int64_t starveSinceNs = 0;
    int64_t paceOriginNs = 0;
    bool paceFollowsGuest = false;
    uint64_t firstGuestNs = 0;
    uint64_t producedAtFirstGuest = 0;
    uint64_t produced = 0;
    uint32_t tickCalls = 0;
    int64_t lastActNs = 0;  // steady time of the last acting tick, 0 before the first

    uint64_t mixedSamples = 0;
    // The mixer steps eight voices at a time where the processor has AVX2, else four; both
    // forms give the same output (tests clear this to check the four-voice form).
    bool wideVoices = false;

    uint64_t keyOnCount = 0;
    uint64_t dmaBytes = 0;
    uint64_t autoDmaCount = 0;
    uint64_t irqCount = 0;

private:
    // The voice step of a core's voices, four at a time; adds their contributions to the four
    // sums by the masks.
    // The four sums come back as dry left, dry right, wet left, wet right.
    template <int core>
    void mixVoices(int32_t (&sums)[4]);
    // The same, eight at a time with AVX2.
    template <int core>
    void mixVoicesWide(int32_t (&sums)[4]);
    template <int core, int side>
    void reverbSide(int32_t inLeft, int32_t inRight, int32_t& outLeft, int32_t& outRight);
    template <int core>
    void mixCore(int32_t& inL, int32_t& inR, int32_t& outL, int32_t& outR);
    bool envelopeStep(int core, int v, bool due);
    bool pitchStepSlow(int core, int v);
    // A write of nax: the next source step decodes a block, the history stays as it is.
    void restartBlock(int core, int v);
    void streamStep(int core, int32_t& left, int32_t& right);
    void resetCores();
    void report(int64_t now, uint64_t guestNs);
};

// Sound memory is addressed in halfwords, 20 bits wide.
inline constexpr uint32_t kSpu2RamMask = 0xFFFFF;
inline constexpr uint32_t kSpu2RamHalfwords = 0x100000;

// The "[spux]" trace: GVR_SPU_TRACCIA as a decimal integer, read once (0 when unset).
int32_t spuTraceLevel();
void spuTraceLevelInit();
// Seconds since the first trace time stamp.
double spuTraceSeconds();

// The pacing's process-wide counters (frames skipped to catch up, ticks that waited for a
// stream to be refilled).
struct Spu2PacingCounters {
    uint64_t skippedSamples = 0;
    uint64_t starvationWaits = 0;
};
Spu2PacingCounters& spu2PacingCounters();
