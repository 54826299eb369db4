// Film skips: two overrides that end every film at once (GVR_SENZAFILMATI or the cheat
// nofilms), and the START rule that lets a long press skip a film on its first viewing.
#include <cstdio>

#include "input/input_clock.h"
#include "input/pad.h"
#include "kernel/ee_scheduler.h"
#include "mods/detail/mods_detail.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "runtime/ps2_runtime.h"
#include "runtime/r5900_context.h"

namespace mods_detail {

namespace {

constexpr uint32_t kFilmNumber = 0x4BE2DA;     // u8
constexpr uint32_t kSeenFlags = 0x551A44;      // u32 per 32 films
constexpr uint32_t kStartRuleOn = 0x5558E0;    // u8: the rule applies while 1
constexpr uint32_t kPadButtonByte = 0x4BD2EC;  // u8: bit 3 clear while START is held
constexpr uint32_t kFilmProgress = 0x90;       // u32 in the film object
constexpr uint32_t kStreamState = 10;          // u16 in the stream

// Film 40 gives 40 / 32 = 1, hence the word at 0x551A48; its bit there is 40 % 32 = 8, mask 0x100.
uint32_t seenWordAddress(uint8_t film) { return kSeenFlags + 4u * (film / 32u); }

}  // namespace

FilmSkipState& filmSkipState() {
    static FilmSkipState state;
    return state;
}

// Stands in for the guest routine without calling it: marks the stream, puts 1 in v0 and returns
// to the guest caller by setting pc from ra.
void skipFilmByStream(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    FilmSkipState& s = filmSkipState();
    const uint32_t stream = ctx->gpr[reg::a0].w[0];
    uint16_t state = 0;
    // Only bit 0x10 is added, the other state bits stay. When the address is refused nothing is
    // stored, yet the caller still gets its 1.
    if (loadChecked(rdram, stream + kStreamState, state, "film skip (stream)"))
        storeChecked<uint16_t>(rdram, stream + kStreamState, state | 0x10, "film skip (stream)");
    // Must come before the counter goes up: only the first stream skip sets the time, whereas
    // skipFilmByNumber sets it on each call.
    if (s.streamMessages == 0) lastFilmSkipMs.store(input_clock::nowMs());
    if (s.streamMessages < 4) {
        ++s.streamMessages;
        std::printf("[gvr] filmato saltato (stream 0x%x)\n", stream);
        std::fflush(stdout);
    }
    ctx->gpr[reg::v0].d[0] = 1;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// Also replaces its routine outright: stores 3 through the pointer in a0, marks the current film
// as seen and returns to ra. v0 is left as it was.
void skipFilmByNumber(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    FilmSkipState& s = filmSkipState();
    storeChecked<uint32_t>(rdram, ctx->gpr[reg::a0].w[0], 3, "film skip (number)");
    const uint8_t film = load<uint8_t>(rdram, kFilmNumber);
    store<uint32_t>(rdram, seenWordAddress(film), load<uint32_t>(rdram, seenWordAddress(film)) | (1u << (film % 32)));
    lastFilmSkipMs.store(input_clock::nowMs());
    if (s.numberMessages < 8) {
        ++s.numberMessages;
        std::printf("[gvr] filmato %u saltato\n", film);
        std::fflush(stdout);
    }
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// Works by editing the film's seen bit just before the wrapped routine runs: hidden while START
// has not been held long enough, set once it has. The skip itself is left to that routine.
void startSkipsFilm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    FilmSkipState& fs = filmSkipState();
    StartSkipState& s = fs.start;
    const uint32_t object = ctx->gpr[reg::a0].w[0];
    uint32_t progress = 0;
    if (load<uint8_t>(rdram, kStartRuleOn) == 1 &&
        loadChecked(rdram, object + kFilmProgress, progress, "film START rule")) {
        // Without a scheduler the count stays 0, so the gap test below passes and only film,
        // object and progress tell viewings apart.
        const uint64_t vblank = runtime != nullptr && runtime->scheduler() ? runtime->scheduler()->vblankCount() : 0;
        const uint8_t film = load<uint8_t>(rdram, kFilmNumber);
        const uint32_t bit = 1u << (film % 32);
        uint32_t seen = load<uint32_t>(rdram, seenWordAddress(film));

        int32_t n = 1;
        bool held = false;
        // The same viewing goes on: n is the count START would reach if it is still down.
        // Otherwise n stays 1, so a press carried over from an earlier film starts counting again.
        if (film == s.lastFilm && object == s.lastObject && progress >= s.lastProgress && vblank <= s.lastVblank + 20) {
            n = s.startHeldCount + 1;
            held = s.startHeldLong;
        } else {
            s.startHeldLong = s.seenBitHidden = s.announced = false;
            s.lastFilm = film;
            s.lastObject = object;
        }
        s.lastVblank = vblank;
        s.lastProgress = progress;
        const bool startHeld = (load<uint8_t>(rdram, kPadButtonByte) & 0x08) == 0;
        // Counts calls in a row with START down; one call with it up returns the count to 0. Held
        // from the first call, it reads 1, 2, 3, and the third call passes the test below.
        s.startHeldCount = startHeld ? n : 0;

        if (!held && s.startHeldCount < 3) {
            // A film already seen would let a short press through, so its bit is taken away and
            // the debt noted in seenBitHidden.
            if ((seen & bit) != 0 && !s.seenBitHidden && !s.announced) {
                seen &= ~bit;
                s.seenBitHidden = true;
            }
        } else {
            s.startHeldLong = true;
            // A clear bit here has two causes: the rule hid it, and it is simply given back, or
            // the film was never seen, and this is a first viewing worth one message.
            if ((seen & bit) == 0) {
                seen |= bit;
                if (s.seenBitHidden) {
                    s.seenBitHidden = false;
                } else if (!s.announced) {
                    s.announced = true;
                    if (fs.startMessages < 40) {
                        ++fs.startMessages;
                        std::printf("[gvr] film %u: START skips it (first viewing; the original game allows it only "
                                    "after the film has been seen once)\n",
                                    film);
                        std::fflush(stdout);
                    }
                }
            }
        }
        // Written before the wrapped routine is called, so that it meets the adjusted bit in this
        // same call.
        store<uint32_t>(rdram, seenWordAddress(film), seen);
    }
    fs.savedStartSkip(rdram, ctx, runtime);
}

}  // namespace mods_detail

void installFilmSkips(PS2Runtime* runtime) {
    replaceGuestFunction(runtime, mods_detail::kFilmStreamPc, mods_detail::skipFilmByStream);
    replaceGuestFunction(runtime, mods_detail::kFilmNumberPc, mods_detail::skipFilmByNumber);
}
