// The whole mixer against recorded output: a long seeded workload of random ADPCM data, register
// writes, key on and off, pitches, envelopes, volume slides, masks and reverb on both cores, whose
// output frames, voice registers, events and sound memory must hash to the values recorded from
// the plain form of the mixer. Any change to a single sample of the mixer's arithmetic shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/spu2.h"

namespace {

struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

struct Hash {
    uint64_t h = 1469598103934665603ull;
    void add(uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
};

constexpr uint32_t kSampleBase = 0x10000;    // random ADPCM data from here
constexpr uint32_t kSampleBlocks = 0x1000;   // 4096 blocks of 8 halfwords

void write32(Spu2& spu, uint32_t address, uint32_t value) {
    spu.write16(address, static_cast<uint16_t>(value >> 16));
    spu.write16(address + 2, static_cast<uint16_t>(value));
}

uint32_t randomSampleAddress(Rng& rng) { return kSampleBase + 8 * rng.below(kSampleBlocks); }

// A volume register value: fixed (any 15 bits) or a slide with any mode and rate (127 included).
uint16_t randomVolume(Rng& rng) {
    return rng.below(3) == 0 ? static_cast<uint16_t>(0x8000 | (rng.next() & 0x707F)) : static_cast<uint16_t>(rng.next() & 0x7FFF);
}

void randomReverb(Spu2& spu, Rng& rng, int c) {
    const uint32_t base = 0x400u * c;
    const uint32_t shared = 0x760u + 0x28u * c;
    // Work areas of 1 to 4 units of 0x10000 halfwords (and sometimes a start inside a unit).
    const uint32_t esa = (c == 0 ? 0x20000u : 0x60000u) + (rng.below(4) == 0 ? rng.below(0x8000) : 0);
    write32(spu, base + 0x2E0, esa);
    spu.write16(base + 0x33C, static_cast<uint16_t>((esa >> 16) + rng.below(4)));
    for (uint32_t r = 0x2E4; r <= 0x338; r += 4) write32(spu, base + r, rng.next() & (rng.below(2) ? 0x3FFFF : 0xFFF));
    for (uint32_t r = 0x14; r <= 0x26; r += 2) spu.write16(shared + r, static_cast<uint16_t>(rng.next()));
    spu.write16(shared + 0x4, static_cast<uint16_t>(rng.next()));
    spu.write16(shared + 0x6, static_cast<uint16_t>(rng.next()));
}

void randomVoice(Spu2& spu, Rng& rng, int c, int v) {
    const uint32_t base = 0x400u * c;
    spu.write16(base + 16 * v + 0x0, randomVolume(rng));
    spu.write16(base + 16 * v + 0x2, randomVolume(rng));
    // Mostly musical pitches, sometimes anything (above 0x3FFF is capped).
    spu.write16(base + 16 * v + 0x4, static_cast<uint16_t>(rng.below(4) == 0 ? rng.next() : 0x400 + rng.below(0x2000)));
    spu.write16(base + 16 * v + 0x6, static_cast<uint16_t>(rng.next()));
    spu.write16(base + 16 * v + 0x8, static_cast<uint16_t>(rng.next()));
    write32(spu, base + 0x1C0 + 12 * v, randomSampleAddress(rng));
    if (rng.below(3) == 0) write32(spu, base + 0x1C4 + 12 * v, randomSampleAddress(rng));
}

// One random register write of the kinds a sound driver makes while it plays. The extended set
// adds writes the mixer must ignore (pitch modulation and noise enables), end-flag clears, data-
// port writes into the sample blocks under the playing voices, stream volumes and routing, and
// the values at the edges of the envelope's phases: levels at 0, 1, 32766, 32767 and around the
// sustain mark, attack and sustain rates of 127, held volume slides, pitches 0 and 0xFFFF.
void randomEvent(Spu2& spu, Rng& rng, bool extended) {
    const int c = static_cast<int>(rng.below(2));
    const uint32_t base = 0x400u * c;
    const int v = static_cast<int>(rng.below(24));
    switch (rng.below(extended ? 22 : 16)) {
    case 0: case 1: spu.write16(base + 0x1A0, static_cast<uint16_t>(rng.next() & rng.next())); break;
    case 2: spu.write16(base + 0x1A2, static_cast<uint16_t>(rng.next() & 0xFF & rng.next())); break;
    case 3: spu.write16(base + 0x1A4, static_cast<uint16_t>(rng.next() & rng.next())); break;
    case 4: spu.write16(base + 0x1A6, static_cast<uint16_t>(rng.next() & 0xFF)); break;
    case 5: spu.write16(base + 16 * v + 0x4, static_cast<uint16_t>(rng.below(0x4400))); break;
    case 6: spu.write16(base + 16 * v + (rng.below(2) ? 0x0 : 0x2), randomVolume(rng)); break;
    case 7: spu.write16(base + 16 * v + (rng.below(2) ? 0x6 : 0x8), static_cast<uint16_t>(rng.next())); break;
    case 8: spu.write16(base + 16 * v + 0xA, static_cast<uint16_t>(rng.next())); break;  // envelope level
    case 9: randomVoice(spu, rng, c, v); break;
    case 10: {
        // Voice masks: often every voice (the usual routing), else any subset.
        const uint32_t r = 0x188 + 4 * rng.below(4) + 2 * rng.below(2);
        spu.write16(base + r, static_cast<uint16_t>(rng.below(2) ? 0xFFFF : rng.next()));
        break;
    }
    case 11: spu.write16(base + 0x198, static_cast<uint16_t>(rng.next() & 0xFFF)); break;
    case 12: spu.write16(base + 0x19A, static_cast<uint16_t>(rng.below(8) ? 0x80 | (rng.next() & 0x40) : 0)); break;
    case 13: spu.write16(0x760u + 0x28u * c + 2 * rng.below(6), randomVolume(rng)); break;  // mvol, evol, avol
    case 14: write32(spu, base + 0x1C8 + 12 * v, randomSampleAddress(rng)); break;          // nax
    case 15: write32(spu, base + 0x19C, randomSampleAddress(rng) + rng.below(8)); break;    // irqa
    case 16: spu.write16(base + 0x180 + 2 * rng.below(4), static_cast<uint16_t>(rng.next())); break;  // pmon, non
    case 17: spu.write16(base + 0x340 + 2 * rng.below(2), static_cast<uint16_t>(rng.next())); break;  // end flags
    case 18: {
        // A few halfwords through the data port into the sample area: the voices see them at
        // the next block they decode there (and the port's address may raise the interrupt).
        write32(spu, base + 0x1A8, randomSampleAddress(rng) + rng.below(8));
        for (uint32_t i = 0, n = 1 + rng.below(12); i < n; ++i) spu.write16(base + 0x1AC, static_cast<uint16_t>(rng.next()));
        break;
    }
    case 20: {
        const uint32_t mark = ((static_cast<uint32_t>(spu.read16(base + 16 * v + 0x6)) & 0xF) << 11) + 0x800;
        const uint32_t edges[] = {0, 1, 32766, 32767, mark - 1, mark, mark + 1};
        spu.write16(base + 16 * v + 0xA, static_cast<uint16_t>(edges[rng.below(7)]));
        break;
    }
    case 21:
        switch (rng.below(4)) {
        case 0: spu.write16(base + 16 * v + 0x6, static_cast<uint16_t>(0x7F00 | (rng.next() & 0x80FF))); break;
        case 1: spu.write16(base + 16 * v + 0x8, static_cast<uint16_t>(0x1FC0 | (rng.next() & 0xE03F))); break;
        case 2: spu.write16(base + 16 * v + 2 * rng.below(2), static_cast<uint16_t>(0x807F | (rng.next() & 0x7F80))); break;
        default: spu.write16(base + 16 * v + 0x4, rng.below(2) ? 0 : 0xFFFF); break;
        }
        break;
    case 19:
        spu.write16(0x76C + 0x28u * c + 2 * rng.below(2), static_cast<uint16_t>(rng.next()));  // bvol
        spu.write16(base + 0x198, static_cast<uint16_t>(rng.next() & 0xFFF));
        break;
    default: break;
    }
}

struct MixDigest {
    uint64_t frames, registers, memory;
    uint32_t events;
    uint64_t loudFrames = 0, playingVoiceFrames = 0;  // that the workload makes sound at all
    uint64_t streamEvents = 0;                        // that the extended one streams
};

// The extended workload also streams random PCM through AutoDMA on both cores, refilled at each
// block event.
MixDigest mixRandomWorkload(uint64_t seed, int frames, bool extended, bool wide) {
    auto spu = std::make_unique<Spu2>();
    spu->wideVoices = wide;
    Rng rng{seed};
    std::vector<uint8_t> iop(extended ? 0x10000 : 0);
    for (uint8_t& b : iop) b = static_cast<uint8_t>(rng.next());
    auto feedStream = [&](int c) {
        spu->dma(c, iop.data(), static_cast<uint32_t>(iop.size()), 0x400 * rng.below(64), 256 * (1 + rng.below(3)), true);
    };
    // Random blocks: every filter (5-7 included) and shift; flags now and then (loop start, end
    // with and without repeat).
    for (uint32_t b = 0; b < kSampleBlocks; ++b) {
        const uint32_t a = kSampleBase + 8 * b;
        const uint32_t f = rng.below(16);
        const uint16_t flags = f == 0 ? 0x0400 : f == 1 ? 0x0100 : f == 2 ? 0x0300 : f == 3 ? 0x0700 : 0;
        spu->ram[a] = static_cast<uint16_t>(flags | (rng.next() & 0xFF));
        for (uint32_t i = 1; i < 8; ++i) spu->ram[a + i] = static_cast<uint16_t>(rng.next());
    }
    for (int c = 0; c < 2; ++c) {
        const uint32_t base = 0x400u * c;
        // Core 0 starts with every voice on every path, core 1 with random masks.
        for (uint32_t r = 0x188; r <= 0x196; r += 2) spu->write16(base + r, static_cast<uint16_t>(c == 0 ? 0xFFFF : rng.next()));
        spu->write16(base + 0x198, 0xFFF);
        spu->write16(base + 0x19A, 0xC0);
        for (uint32_t r = 0; r < 12; r += 2) spu->write16(0x760u + 0x28u * c + r, randomVolume(rng));
        randomReverb(*spu, rng, c);
        for (int v = 0; v < 24; ++v) randomVoice(*spu, rng, c, v);
        spu->write16(base + 0x1A0, static_cast<uint16_t>(rng.next()));
        spu->write16(base + 0x1A2, static_cast<uint16_t>(rng.next() & 0xFF));
        if (extended) {
            spu->write16(base + 0x1B0, static_cast<uint16_t>(1u << c));
            feedStream(c);
        }
    }
    Hash out, regs, memory;
    uint32_t events = 0;
    uint64_t loud = 0, playing = 0, streamEvents = 0;
    for (int f = 0; f < frames; ++f) {
        if (rng.below(64) == 0) {
            const uint32_t n = 1 + rng.below(4);
            for (uint32_t i = 0; i < n; ++i) randomEvent(*spu, rng, extended);
        }
        if (f % 20000 == 19999) randomReverb(*spu, rng, static_cast<int>(rng.below(2)));
        int32_t l = 0, r = 0;
        spu->mixSample(l, r);
        out.add(static_cast<uint32_t>(l));
        out.add(static_cast<uint32_t>(r));
        loud += (l != 0 || r != 0);
        for (const Spu2Core& k : spu->cores)
            for (uint8_t phase : k.voices.phase) playing += phase != 0;
        if (f % 97 == 0) {
            // What the guest reads back: envelope levels, current volumes, addresses, end flags.
            for (uint32_t a = 0; a < 0x760; a += 2) regs.add(static_cast<uint32_t>(spu->read16(a)));
        }
        for (int32_t e; (e = spu->popEvent()) >= 0;) {
            events = events * 31 + static_cast<uint32_t>(e) + 1;
            if (extended && (e == 36 || e == 40)) {
                ++streamEvents;
                feedStream(e == 36 ? 0 : 1);
            }
        }
    }
    for (uint32_t i = 0; i < kSpu2RamHalfwords; ++i) memory.add(spu->ram[i]);
    return {out.h, regs.h, memory.h, events, loud, playing, streamEvents};
}

TEST(Spu2MixChecksum, RandomWorkloadsMixAsRecorded) {
    struct Case {
        uint64_t seed;
        int frames;
        bool extended;
        MixDigest expected;
    };
    const Case cases[] = {
        {0x5EED0001, 120000, false, {0x5c6b327639ba7501ull, 0x4b6413b74d1b0fceull, 0xd69ccd9fbff3862cull, 0x42594d00u}},
        {0x5EED0002, 60000, false, {0x27393ff933d39026ull, 0x23fdf8f32dc97f7cull, 0x3879202412de898cull, 0xd98ab900u}},
        {0x5EED0003, 60000, true, {0xc03cde0ab2011079ull, 0x26735ac8d17ce56eull, 0x60ff1d61901bfd3eull, 0x52095e98u}},
    };
    // The four-voice form everywhere, the eight-voice form where the processor has it.
    std::vector<bool> forms{false};
    if (Spu2().wideVoices) forms.push_back(true);
    for (const bool wide : forms) {
        for (const Case& k : cases) {
            SCOPED_TRACE(wide ? "eight voices at a time" : "four voices at a time");
            const MixDigest d = mixRandomWorkload(k.seed, k.frames, k.extended, wide);
            if (d.frames != k.expected.frames || d.registers != k.expected.registers || d.memory != k.expected.memory ||
                d.events != k.expected.events)
                std::printf("seed %llx: {0x%016llxull, 0x%016llxull, 0x%016llxull, 0x%08xu}\n",
                        static_cast<unsigned long long>(k.seed), static_cast<unsigned long long>(d.frames),
                        static_cast<unsigned long long>(d.registers), static_cast<unsigned long long>(d.memory), d.events);
            EXPECT_GT(d.loudFrames, uint64_t(k.frames) * 9 / 10);
            EXPECT_GT(d.playingVoiceFrames, uint64_t(k.frames) * 8);
            if (k.extended) {
                EXPECT_GT(d.streamEvents, uint64_t(k.frames) / 512);
            }
            EXPECT_EQ(d.frames, k.expected.frames) << "output frames, seed " << k.seed;
            EXPECT_EQ(d.registers, k.expected.registers) << "voice registers read back, seed " << k.seed;
            EXPECT_EQ(d.memory, k.expected.memory) << "sound memory (reverb writes), seed " << k.seed;
            EXPECT_EQ(d.events, k.expected.events) << "interrupt events, seed " << k.seed;
        }
    }
}

}  // namespace
