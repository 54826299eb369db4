// The vector stages of the voice step of one core (see Spu2::mixVoices), written once over a
// lane set L of N voices. spu2_mix.cpp includes this file twice: for four voices at a time with
// the processor's baseline instructions, and for eight with AVX2, the target being part of the
// definition (GVR_STAGES_TARGET) so that each form is compiled for its own instruction set.
// Expects GVR_STAGES_NAME (the member defined), GVR_STAGES_LANES and GVR_STAGES_TARGET.

template <int core>
GVR_STAGES_TARGET void Spu2::GVR_STAGES_NAME(int32_t (&sums)[4]) {
    using namespace spu2_detail;
    using L = GVR_STAGES_LANES;
    using I = L::I;
    constexpr int kN = L::kN;
    constexpr int kGroups = 24 / kN;
    constexpr uint32_t kGroupBits = (1u << kN) - 1;
    // Stage by stage over the groups of N voices, the scalar work of each stage after its
    // vector part, so that no call interrupts the vector loops.
    Spu2Voices& voice = cores[core].voices;
    constexpr uint32_t base = kCoreStride * static_cast<uint32_t>(core);
    uint32_t live = playingVoices(voice.phase);
    if (live == 0) {
        sums[0] = sums[1] = sums[2] = sums[3] = 0;
        return;
    }

    // Envelope: counters of the running envelopes count down; the due steps and the phase ends
    // go through the scalar form.
    uint32_t due = 0, scalar = 0;
    for (int g = 0; g < kGroups; ++g) {
        const int v0 = kN * g;
        const uint32_t groupLive = (live >> v0) & kGroupBits;
        if (groupLive == 0) continue;
        const I phase = L::loadU8(voice.phase + v0);
        const I a1 = L::loadU16(voice.adsr1 + v0), a2 = L::loadU16(voice.adsr2 + v0);
        const I attack = L::cmpeq(phase, L::template splat<1>());
        const I decay = L::cmpeq(phase, L::template splat<2>());
        const I sustain = L::cmpeq(phase, L::template splat<3>());
        const I release = L::cmpgt(phase, L::template splat<3>());
        const I r127 = L::template splat<127>();
        const I held = L::or_(L::and_(attack, L::cmpeq(L::and_(L::template srli<8>(a1), r127), r127)),
                              L::and_(sustain, L::cmpeq(L::and_(L::template srli<6>(a2), r127), r127)));
        // The counter counts down where it is above 1; where it is 0 or 1 the step is due and
        // the counter stays for the scalar step.
        const I run = L::andnot(held, L::mask(groupLive));
        const I count = L::load(voice.envCounter + v0);
        const I down = L::and_(L::cmpgt(count, L::template splat<1>()), run);
        L::store(voice.envCounter + v0, L::add(count, down));
        const uint32_t groupDue = L::bits(L::andnot(down, run));
        const I level = L::load(voice.level + v0);
        const I sustainMark = L::add(L::template slli<11>(L::and_(a1, L::template splat<0xF>())), L::template splat<0x800>());
        const I ends = L::or_(L::or_(L::and_(attack, L::cmpgt(level, L::template splat<32766>())),
                                     L::andnot(L::cmpgt(level, sustainMark), decay)),
                              L::andnot(L::cmpgt(level, L::set1(0)), release));
        due |= groupDue << v0;
        scalar |= (groupDue | (L::bits(ends) & groupLive)) << v0;
    }
    for (uint32_t m = scalar; m != 0; m &= m - 1) {
        const int v = __builtin_ctz(m);
        if (!envelopeStep(core, v, (due >> v) & 1)) live &= ~(1u << v);
    }

    // Source steps: inside the block as a vector; past its end through the scalar form.
    uint32_t past = 0;
    for (int g = 0; g < kGroups; ++g) {
        const int v0 = kN * g;
        const uint32_t groupLive = (live >> v0) & kGroupBits;
        if (groupLive == 0) continue;
        const I liveLanes = L::mask(groupLive);
        const I step = L::min(L::loadU16(voice.pitch + v0), L::template splat<0x3FFF>());
        int32_t* counterAt = reinterpret_cast<int32_t*>(voice.pitchCounter + v0);
        const I oldCounter = L::load(counterAt);
        const I counter = L::add(oldCounter, step);
        const I oldIndex = L::load(voice.decodeIndex + v0);
        const I index = L::add(oldIndex, L::template srli<12>(counter));
        const I groupPast = L::and_(L::cmpgt(index, L::template splat<28>()), liveLanes);
        const I inside = L::andnot(groupPast, liveLanes);
        L::store(counterAt, L::blend(inside, L::and_(counter, L::template splat<0xFFF>()), oldCounter));
        L::store(voice.decodeIndex + v0, L::blend(inside, index, oldIndex));
        past |= L::bits(groupPast) << v0;
    }
    for (uint32_t m = past; m != 0; m &= m - 1) {
        const int v = __builtin_ctz(m);
        if (!pitchStepSlow(core, v)) live &= ~(1u << v);
    }

    // Volumes of the voices that yield, left then right: the fixed form sets the volume, a
    // slide (rate not 127) counts down, and its due steps go through the scalar form.
    uint32_t slide[2] = {0, 0};
    uint16_t* const volumeReg[2] = {voice.volLeftReg, voice.volRightReg};
    int32_t* const volume[2] = {voice.volLeft, voice.volRight};
    int32_t* const volumeCounter[2] = {voice.volLeftCounter, voice.volRightCounter};
    for (int g = 0; g < kGroups; ++g) {
        const int v0 = kN * g;
        const uint32_t groupLive = (live >> v0) & kGroupBits;
        if (groupLive == 0) continue;
        const I yield = L::mask(groupLive);
        for (int side = 0; side < 2; ++side) {
            const I r = L::loadU16(volumeReg[side] + v0);
            const I fixed = L::cmpeq(L::and_(r, L::template splat<0x8000>()), L::set1(0));
            const I fixedValue = L::template srai<16>(L::template slli<17>(r));
            L::store(volume[side] + v0, L::blend(L::and_(fixed, yield), fixedValue, L::load(volume[side] + v0)));
            const I held = L::cmpeq(L::and_(r, L::template splat<127>()), L::template splat<127>());
            const I run = L::andnot(L::or_(fixed, held), yield);
            const I count = L::load(volumeCounter[side] + v0);
            const I down = L::and_(L::cmpgt(count, L::template splat<1>()), run);
            L::store(volumeCounter[side] + v0, L::add(count, down));
            slide[side] |= L::bits(L::andnot(down, run)) << v0;
        }
    }
    for (int side = 0; side < 2; ++side)
        for (uint32_t m = slide[side]; m != 0; m &= m - 1) {
            const int v = __builtin_ctz(m);
            volumeSlide(volumeReg[side][v], volume[side][v], volumeCounter[side][v]);
        }

    // Output: the histories (oldest first), the cubic, the level and volumes, the sums by mask.
    // |y| stays far inside 32 bits (16-bit sources, t < 1): the truncating conversion is exact,
    // and with the 16-bit level and volumes every product fits in 32 bits, as do the sums of 24.
    const uint32_t dryLMask = voiceMask(regs, base, reg::kDryLeft);
    const uint32_t wetLMask = voiceMask(regs, base, reg::kWetLeft);
    const uint32_t dryRMask = voiceMask(regs, base, reg::kDryRight);
    const uint32_t wetRMask = voiceMask(regs, base, reg::kWetRight);
    const uint32_t everywhere = dryLMask & wetLMask & dryRMask & wetRMask;
    I accDryL = L::set1(0), accDryR = accDryL, accWetL = accDryL, accWetR = accDryL;
    for (int g = 0; g < kGroups; ++g) {
        const int v0 = kN * g;
        const uint32_t groupLive = (live >> v0) & kGroupBits;
        if (groupLive == 0) continue;
        const I yield = L::mask(groupLive);
        const I y = L::interpolate(voice, v0);
        const I s = L::template srai<15>(L::mul32(y, L::load(voice.level + v0)));
        const I l = L::and_(L::template srai<15>(L::mul32(s, L::load(voice.volLeft + v0))), yield);
        const I r = L::and_(L::template srai<15>(L::mul32(s, L::load(voice.volRight + v0))), yield);
        if ((groupLive & ~(everywhere >> v0)) == 0) {
            // Every voice of the group goes everywhere (the usual routing): no masks.
            accDryL = L::add(accDryL, l);
            accWetL = L::add(accWetL, l);
            accDryR = L::add(accDryR, r);
            accWetR = L::add(accWetR, r);
        } else {
            accDryL = L::add(accDryL, L::and_(l, L::mask(dryLMask >> v0)));
            accWetL = L::add(accWetL, L::and_(l, L::mask(wetLMask >> v0)));
            accDryR = L::add(accDryR, L::and_(r, L::mask(dryRMask >> v0)));
            accWetR = L::add(accWetR, L::and_(r, L::mask(wetRMask >> v0)));
        }
    }
    L::sums(accDryL, accDryR, accWetL, accWetR, sums);
}
