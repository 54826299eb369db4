// The game's film callbacks: their registration, and their calls as guest invocations on the
// calling guest thread, stream callbacks strictly one after another.
#include <cstring>
#include <memory>

#include "film/film_host.h"
#include "film/mpeg_stubs.h"
#include "film/pss_demux.h"
#include "stubs/stub_convention.h"

namespace {

using ps2_stubs::argU32;

// Registers the game's film callbacks per stream key and runs them as guest invocations. Stream
// events become a list of invocations, each with its own 32-byte record in guest memory, and the
// list is run as a chain in which one completion starts the next. The no-data callback is a single
// invocation whose completion goes on to sceMpegGetPicture. A record belongs to its invocation and
// is freed in the completion, after the guest function has finished reading it.
constexpr uint32_t kRecordBytes = 32;
constexpr uint32_t kRecordAlignment = 16;

// Sign-extends as the EE does for 32-bit values in 64-bit registers: 0x80000000 becomes
// 0xFFFFFFFF80000000.
void setLow64Signed(R5900Context& c, int r, uint32_t value) { c.gpr[r].sd[0] = static_cast<int32_t>(value); }

// A copy of the caller's context set up for a call of func(key, record, data).
R5900Context callbackContext(const R5900Context& caller, uint32_t key, uint32_t record, uint32_t data, uint32_t func) {
    // Starts from the caller's registers, so those not set below, such as gp, keep the values the
    // guest code expects.
    R5900Context c = caller;
    setLow64Signed(c, reg::a0, key);
    setLow64Signed(c, reg::a1, record);
    setLow64Signed(c, reg::a2, data);
    setLow64Signed(c, reg::a3, 0);
    setLow64Signed(c, reg::sp, 0);
    setLow64Signed(c, reg::ra, 0);
    c.pc = func;
    return c;
}

void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void store64(uint8_t* p, int64_t v) { std::memcpy(p, &v, 8); }

uint32_t registerCallback(uint32_t key, MpegRegisteredCallback c) {
    FilmRegistry& r = filmRegistry();
    // The lock covers both the id counter and the list, so concurrent registrations get different
    // ids.
    std::lock_guard lock(r.filmRegistryMutex);
    getMpegStream(key);
    c.id = r.nextCallbackId++;
    r.callbacks[key].push_back(c);
    return c.id;
}

// The record's host bytes when all 32 translate.
uint8_t* recordBytes(uint8_t* rdram, uint32_t address) {
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address);
    // The window test makes sure that a record near the end of a mapped range isn't written past
    // it.
    return p && p.window >= kRecordBytes ? p.host : nullptr;
}

}  // namespace

namespace ps2_stubs {

void dispatchGuestStreamCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                 const MpegStreamCallbackEvent& event, const MpegRegisteredCallback& callback,
                                 std::vector<GuestInvocation>& invocations) {
    // Checked before the allocation, so these early returns have no record to free.
    if (!rdram || !ctx || !film_host::canRunInvocations(runtime) || callback.func == 0 ||
        !film_host::isGuestFunction(runtime, callback.func))
        return;
    const uint32_t record = film_host::guestMalloc(runtime, kRecordBytes, kRecordAlignment);
    if (record == 0) return;
    uint8_t* p = recordBytes(rdram, record);
    if (!p) {
        // No invocation will own this record, so it has to be freed here.
        film_host::guestFree(runtime, record);
        return;
    }
    // Record layout: type at 0, a zero word at 4, address at 8, length at 12, then the 64-bit pts
    // at 16 and dts at 24, 32 bytes in all.
    store32(p + 0, event.streamType);
    store32(p + 4, 0);
    store32(p + 8, event.address);
    store32(p + 12, event.length);
    store64(p + 16, event.pts);
    store64(p + 24, event.dts);
    GuestInvocation inv;
    inv.kind = kFilmStreamCallbackKind;
    inv.context = callbackContext(*ctx, event.key, record, callback.data, callback.func);
    // Captures the record address by value, since the completion can run after this function has
    // returned.
    inv.completion = [runtime, record](const R5900Context&, R5900Context&) { film_host::guestFree(runtime, record); };
    invocations.push_back(std::move(inv));
}

void dispatchStreamCallbacks(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                             const std::vector<MpegStreamCallbackEvent>& events) {
    if (events.empty()) return;
    auto list = std::make_shared<std::vector<GuestInvocation>>();
    // Every record and context is prepared before the first callback runs. The contexts all copy
    // the caller's registers as they are now, so what one callback leaves in its registers isn't
    // passed on to the next.
    for (const MpegStreamCallbackEvent& e : events)
        for (const MpegRegisteredCallback& c : e.callbacks) dispatchGuestStreamCallback(rdram, ctx, runtime, e, c, *list);
    if (list->empty()) return;

    // step(i) runs invocation i; its completion runs the original one and then step(i + 1). The
    // last completion empties the step function, which ends the chain and its ownership cycle.
    auto step = std::make_shared<std::function<void(size_t, uint8_t*, R5900Context*)>>();
    *step = [list, step, runtime](size_t i, uint8_t* ram, R5900Context* caller) {
        // The list entry stays as it was; the copy carries the chaining completion, which calls
        // the entry's own completion first.
        GuestInvocation copy;
        copy.kind = (*list)[i].kind;
        copy.key = (*list)[i].key;
        copy.context = (*list)[i].context;
        GuestInvocation::Completion original = (*list)[i].completion;
        // A strong pointer here would let a stored completion keep the step function alive.
        std::weak_ptr<std::function<void(size_t, uint8_t*, R5900Context*)>> weakStep = step;
        copy.completion = [list, weakStep, i, original, ram](const R5900Context& finished, R5900Context& resumed) {
            if (original) original(finished, resumed);
            auto next = weakStep.lock();
            if (!next) return;
            if (i + 1 < list->size()) {
                (*next)(i + 1, ram, &resumed);
            } else {
                *next = nullptr;
            }
        };
        film_host::runInvocation(ram, caller, runtime, copy);
    };
    // Called through a copy: if the only invocation completes within this call, its completion
    // empties *step, and the function being run must outlive that.
    std::function<void(size_t, uint8_t*, R5900Context*)> first = *step;
    first(0, rdram, ctx);
}

void invokeNoDataCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t key, uint32_t func,
                          uint32_t data) {
    const uint32_t record = film_host::guestMalloc(runtime, kRecordBytes, kRecordAlignment);
    // A failed allocation doesn't stop the call: the callback then gets 0 as its record address.
    if (record != 0)
        if (uint8_t* p = recordBytes(rdram, record)) {
            std::memset(p, 0, kRecordBytes);
            store32(p, 1);
        }
    GuestInvocation inv;
    inv.kind = ee_invocation::kFilmNoDataCallback;
    inv.context = callbackContext(*ctx, key, record, data, func);
    // The record is freed first, then the picture request runs on the resumed context, so it sees
    // what the callback supplied.
    inv.completion = [rdram, runtime, record](const R5900Context&, R5900Context& resumed) {
        if (record != 0) film_host::guestFree(runtime, record);
        sceMpegGetPicture(rdram, &resumed, runtime);
    };
    film_host::runInvocation(rdram, ctx, runtime, inv);
}

void sceMpegAddCallback(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    MpegRegisteredCallback c;
    c.type = argU32(ctx, reg::a1);
    c.func = argU32(ctx, reg::a2);
    c.data = argU32(ctx, reg::a3);
    setReturnS32(ctx, static_cast<int32_t>(registerCallback(argU32(ctx, reg::a0), c)));
}

void sceMpegAddStrCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    MpegRegisteredCallback c;
    c.type = argU32(ctx, reg::a1);
    c.channel = argU32(ctx, reg::a2);
    c.func = argU32(ctx, reg::a3);
    // a0 to a3 are taken by key, type, channel and function, so the data word is the fifth
    // argument.
    c.data = filmFifthArgument(rdram, ctx);
    c.isStream = 1;
    registerCallback(argU32(ctx, reg::a0), c);
    // Returns 0 and not the new id, unlike sceMpegAddCallback.
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
