// Call tracing (GVR_TRACCIA): the functions of a map file are wrapped so that every call is
// recorded in a ring of recent calls and counted; the wrappers can watch a saved return address
// (the sentinel), print chosen calls (spies), report changes of guest words (guards) and copy
// guest RAM at the n-th call of a function. The report runs at the end of the run, at the time
// limit and when the game calls exit.
//
// The ring, its total and the counters are written by GameThread alone and read by the report
// on any thread: they are atomics used with relaxed loads and stores (plain moves on x86), and the
// total is published after its record, so a report is a consistent enough snapshot without a race.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mods/detail/mods_detail.h"
#include "mods/detail/overrides.h"
#include "mods/game_mods.h"
#include "runtime/r5900_context.h"

using namespace mods_detail;

namespace {

// Once 400 records are in, each new one overwrites the oldest. The writer's wrap and the report's
// modulo both use this constant and have to agree on it.
constexpr size_t kRingSize = 400;
// Caps only the per-function count lines; the header above them still gives the full number of
// functions called.
constexpr size_t kReportLines = 4000;

// One recorded call: entry pc, return address and the low words of the first two arguments. Each
// field is atomic on its own, so a report made while a slot is being overwritten can mix two calls
// but cannot show a torn word.
struct TraceRecord {
    std::atomic<uint32_t> pc{0}, ra{0}, a0{0}, a1{0};
};

// The limit on printed lines is held per entry, so two spies on one pc with different callers each
// get their own twelve lines.
struct SpyEntry {
    uint32_t pc = 0;
    uint32_t returnAddress = 0;  // 0: any caller
    int32_t linesPrinted = 0;
};

// lastValue starts at 0, so a word that is already nonzero at the first check is reported as a
// change from 0x0. host is resolved once, when the list is parsed, and then read directly at every
// traced call.
struct GuardEntry {
    uint32_t address = 0;
    uint8_t* host = nullptr;
    uint32_t lastValue = 0;
    int32_t reportsPrinted = 0;
};

// callNumber counts from 1, and 0 makes no copy. callsSeen goes up at each traced entry to pc,
// whoever the caller is.
struct RamDumpRequest {
    uint32_t pc = 0;
    uint32_t callNumber = 0;
    std::string path;
    uint32_t callsSeen = 0;
};

// The report reads only the atomics, slots and the pointer to the counters. The other fields are
// plain and belong to the installation and the wrapper, so a new reader on another thread would
// need its own synchronisation.
struct TraceState {
    std::atomic<bool> installed{false};
    // The function that was in the table before the wrapper, indexed by guestFunctionSlot; null
    // marks a slot that was not traced.
    std::vector<GuestFunction> traceWrappedFunctions;
    // A plain array behind a pointer, because atomics cannot be copied or moved as a resizing
    // vector would require.
    std::unique_ptr<std::atomic<uint32_t>[]> traceCallCounts;
    size_t slots = 0;
    std::array<TraceRecord, kRingSize> traceRing;
    std::atomic<uint64_t> traceCallTotal{0};
    // Has to advance in the same block as traceCallTotal: the report works out the oldest record
    // from the total alone, so a drift between the two would print the ring from the wrong place.
    uint32_t ringNext = 0;  // traceCallTotal mod 400, kept by the writer

    // A sentinelPc of 0 means no sentinel. watched stays 0 until the first call of sentinelPc
    // picks the stack word.
    uint32_t sentinelPc = 0, sentinelOffset = 0;
    uint32_t watched = 0, expected = 0;
    uint8_t* watchedHost = nullptr;
    // armed: the word has been seen holding the expected return address. fired: the watch is over,
    // either because the word changed or because its address could not be mapped.
    bool armed = false, fired = false;

    std::once_flag listsRead;
    std::atomic<bool> listsReady{false};  // the lists are read: skips the once-flag's call
    std::vector<SpyEntry> spies;
    std::vector<GuardEntry> guards;
    std::optional<RamDumpRequest> ramDump;
    int spyFloats = -1;  // -1 not read yet
    int32_t abnormalReports = 0;
};

// Constant-initialised, so the wrapper reaches it without a guard on every call.
constinit TraceState traceState;
inline TraceState& trace() { return traceState; }

// Accepts an optional 0x and stops at the first character that is not a hex digit, so a field can
// be read in place out of a longer line. Text without digits gives 0.
uint32_t hexValue(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 16)); }

// The game's busiest small routines stay out of the ring (they are still counted).
inline bool ringExcluded(uint32_t pc) {
    return pc == 0x10EC20 || pc == 0x10FBA8 || pc == 0x119690 || pc == 0x119A00 || pc == 0x119C50 ||
           pc == 0x1E8F50 || pc == 0x281E30;
}

// Items are joined by '+', each a pc with an optional caller: "200000,200150+210000" watches
// 0x200000 when called with ra 0x200150, and 0x210000 from any caller.
std::vector<SpyEntry> parseSpyList() {
    std::vector<SpyEntry> spies;
    const char* text = std::getenv("GVR_SPIA");
    if (text == nullptr) return spies;
    const std::string all = text;
    size_t start = 0;
    // The last piece has no '+' after it: plus becomes the text's size and start ends one past it,
    // which stops the loop.
    while (start <= all.size()) {
        size_t plus = all.find('+', start);
        if (plus == std::string::npos) plus = all.size();
        const std::string piece = all.substr(start, plus - start);
        start = plus + 1;
        if (piece.empty()) continue;
        char* end = nullptr;
        SpyEntry spy;
        spy.pc = static_cast<uint32_t>(std::strtoul(piece.c_str(), &end, 16));
        // end stands on the first character after the pc, so only a comma directly there
        // introduces a caller; otherwise returnAddress stays 0.
        if (*end == ',') spy.returnAddress = hexValue(end + 1);
        spies.push_back(spy);
    }
    return spies;
}

// Needs rdram to resolve host addresses, so it runs at the first traced call and not in
// installCallTrace, which has none. Entries that checkedSpan refuses are dropped, which lets the
// wrapper read host without a test.
std::vector<GuardEntry> parseGuardList(uint8_t* rdram) {
    std::vector<GuardEntry> guards;
    const char* text = std::getenv("GVR_GUARDIA");
    if (text == nullptr) return guards;
    const std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        const std::string piece = all.substr(start, comma - start);
        start = comma + 1;
        GuardEntry guard;
        guard.address = hexValue(piece.c_str());
        guard.host = checkedSpan(rdram, guard.address, 4, "GVR_GUARDIA");
        if (guard.host != nullptr) guards.push_back(guard);
    }
    return guards;
}

// pc, one separator, the call number, one separator, the path: all three are needed.
std::optional<RamDumpRequest> parseRamDumpRequest() {
    // "200000,5,ram.bin" asks for a copy to ram.bin at the fifth call of 0x200000.
    const char* text = std::getenv("GVR_RAMDUMP");
    if (text == nullptr) return std::nullopt;
    RamDumpRequest request;
    char* end = nullptr;
    request.pc = static_cast<uint32_t>(std::strtoul(text, &end, 16));
    if (*end != '\0') {
        const char* number = end + 1;
        request.callNumber = static_cast<uint32_t>(std::strtoul(number, &end, 10));
        // Without digits for the call number end equals number, the path stays empty and the
        // request is refused below. Only one separator is skipped, so later commas belong to the
        // path.
        if (end != number && *end != '\0') request.path = end + 1;
    }
    if (request.path.empty()) {
        std::printf("[gvr] GVR_RAMDUMP: \"%s\" is not pc,call,path: no RAM copy\n", text);
        std::fflush(stdout);
        return std::nullopt;
    }
    return request;
}

// Writes the whole 0x2000000 bytes (32 MiB) of guest RAM, replacing a file already at that path.
void dumpRam(const uint8_t* rdram, const RamDumpRequest& request, const R5900Context* ctx) {
    bool ok = false;
    if (FILE* f = std::fopen(request.path.c_str(), "wb")) {
        ok = std::fwrite(rdram, 1, 0x2000000, f) == 0x2000000;
        // fclose stands first so the file is closed even after a short write. Its result counts
        // too, because buffered data may fail to reach the disk only at that point.
        ok = (std::fclose(f) == 0) && ok;
    }
    if (ok) {
        std::printf("[gvr] RAM copiata in %s (0x%x, chiamata %u, a0=%llx ra=0x%x)\n", request.path.c_str(), request.pc,
                    request.callNumber, static_cast<unsigned long long>(ctx->gpr[reg::a0].d[0]),
                    ctx->gpr[reg::ra].w[0]);
    } else {
        std::printf("[gvr] RAM non copiata: %s cannot be written (0x%x, chiamata %u)\n", request.path.c_str(),
                    request.pc, request.callNumber);
    }
    std::fflush(stdout);
}

}  // namespace

namespace mods_detail {

// Expects GVR_TRACCIA to be set. The tables are filled before a function is replaced, since the
// wrapper finds its original through them.
void installCallTrace(PS2Runtime* runtime) {
    TraceState& t = trace();
    const char* path = std::getenv("GVR_TRACCIA");
    std::ifstream map(path);
    if (!map) {
        std::fprintf(stderr, "[gvr] GVR_TRACCIA: mappa %s non trovata\n", path);
        std::fflush(stderr);
        return;
    }
    if (const char* pc = std::getenv("GVR_SENTINELLA")) t.sentinelPc = hexValue(pc);
    if (const char* offset = std::getenv("GVR_SENTINELLA_OFF")) t.sentinelOffset = hexValue(offset);

    t.slots = guestFunctionTableSlots;
    t.traceWrappedFunctions.assign(t.slots, nullptr);
    t.traceCallCounts = std::make_unique<std::atomic<uint32_t>[]>(t.slots);

    size_t wrapped = 0;
    std::string line;
    // Dropped whatever it holds, so a map without a header would lose its first function.
    std::getline(map, line);  // the header
    while (std::getline(map, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        // The pc is the second field: "name,00200000,..." gives 0x200000.
        const uint32_t pc = hexValue(line.c_str() + comma + 1);
        if (pc < 0x100008 || pc >= 0x4AF674 || !isGuestFunction(runtime, pc)) continue;
        const GuestFunction fn = lookupGuestFunction(runtime, pc);
        // A pc listed twice already has a wrapper in the table at its second line. Storing that as
        // the original would make the wrapper call itself without end.
        if (fn == traceWrapper || fn == exitHook) continue;
        const int64_t slot = guestFunctionSlot(pc);
        t.traceWrappedFunctions[static_cast<size_t>(slot)] = fn;
        // The exit routine gets exitHook, which goes on to traceWrapper; its original therefore
        // sits in the same table as the others.
        replaceGuestFunction(runtime, pc, pc == kExitPc ? exitHook : traceWrapper);
        ++wrapped;
    }
    // Pairs with the acquire in printTraceReport: a thread that sees true also sees the finished
    // tables.
    t.installed.store(true, std::memory_order_release);
    std::printf("[gvr] traccia attiva su %zu funzioni\n", wrapped);
    std::fflush(stdout);
}

// One function stands in for every traced routine, and ctx->pc alone tells which was called. All
// checks run before the original, so they show memory and registers as they were on entry. pc, ra
// and sp are copied first because the original changes them.
void traceWrapper(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    TraceState& t = trace();
    const uint32_t pc = ctx->pc;
    const uint32_t ra = ctx->gpr[reg::ra].w[0];
    const uint32_t sp = ctx->gpr[reg::sp].w[0];

    bool justArmed = false;
    // The word is checked only at traced calls, so a reported change happened somewhere between
    // the previous traced entry and this one; the function named in the line has not run yet.
    if (t.watchedHost != nullptr && !t.fired) {
        uint32_t word;
        std::memcpy(&word, t.watchedHost, 4);
        // The watched function stores its return address only after entry, so the slot still holds
        // old data when it is chosen. Waiting for the expected value keeps that old data from
        // being reported as an overwrite.
        if (!t.armed) {
            if (word == t.expected) {
                t.armed = true;
                justArmed = true;
            }
        } else if (word != t.expected) {
            t.fired = true;
            std::printf("[gvr] SENTINELLA: [0x%x] da 0x%x a 0x%x, prima della chiamata a 0x%x (ra 0x%x)\n", t.watched,
                        t.expected, word, pc, ra);
            std::fflush(stdout);
        }
    }
    if (!justArmed && pc == t.sentinelPc && t.sentinelPc != 0 && t.watched == 0 && !t.fired) {
        // With sp 0x1FFF000 on entry and an offset of 0x10, the watched word is 0x1FFEFF0. The
        // offset is the distance below the entry sp at which the function saves ra.
        t.watched = sp - t.sentinelOffset;
        t.expected = ra;
        t.watchedHost = checkedSpan(rdram, t.watched, 4, "GVR_SENTINELLA");
        if (t.watchedHost == nullptr) {
            t.fired = true;  // a word that cannot be watched ends the sentinel
        } else {
            std::printf("[gvr] sentinella su [0x%x] = ra 0x%x di 0x%x\n", t.watched, ra, pc);
            std::fflush(stdout);
        }
    }

    // The acquire load pairs with the release store below, so later calls see the complete lists
    // without entering call_once.
    if (!t.listsReady.load(std::memory_order_acquire)) {
        std::call_once(t.listsRead, [&] {
            t.spies = parseSpyList();
            t.ramDump = parseRamDumpRequest();
            t.guards = parseGuardList(rdram);
            t.listsReady.store(true, std::memory_order_release);
        });
    }

    if (t.ramDump && pc == t.ramDump->pc) {
        RamDumpRequest& dump = *t.ramDump;
        ++dump.callsSeen;
        // Equality, not "at least", limits this to a single copy, taken before the function has
        // changed anything.
        if (dump.callNumber != 0 && dump.callsSeen == dump.callNumber) dumpRam(rdram, dump, ctx);
    }

    bool spied = false;
    // There is no early exit, so several entries can match one call and each prints its line.
    // spied is set only when a line was printed; after twelve lines an entry no longer asks for
    // the return value either.
    for (SpyEntry& spy : t.spies) {
        if (spy.pc != pc || (spy.returnAddress != 0 && spy.returnAddress != ra)) continue;
        if (spy.linesPrinted < 12) {
            ++spy.linesPrinted;
            std::printf("[gvr] spia 0x%x da 0x%x (n.%d): a0=%llx a1=%llx a2=%llx a3=%llx sp=%x\n", pc, ra,
                        spy.linesPrinted, static_cast<unsigned long long>(ctx->gpr[reg::a0].d[0]),
                        static_cast<unsigned long long>(ctx->gpr[reg::a1].d[0]),
                        static_cast<unsigned long long>(ctx->gpr[reg::a2].d[0]),
                        static_cast<unsigned long long>(ctx->gpr[reg::a3].d[0]), sp);
            std::fflush(stdout);
            spied = true;
        }
    }

    for (GuardEntry& guard : t.guards) {
        uint32_t word;
        std::memcpy(&word, guard.host, 4);
        if (word == guard.lastValue) continue;
        if (guard.reportsPrinted < 16) {
            ++guard.reportsPrinted;
            std::printf("[gvr] guardia [0x%x]: 0x%x -> 0x%x, prima di 0x%x (ra 0x%x, sp=%x, a0=%x a1=%x)\n",
                        guard.address, guard.lastValue, word, pc, ra, sp, ctx->gpr[reg::a0].w[0],
                        ctx->gpr[reg::a1].w[0]);
            std::fflush(stdout);
        }
        // Updated even when the print limit is reached. A word going from 0 to 5 is handled once,
        // then stays quiet until it leaves 5.
        guard.lastValue = word;
    }

    if (!ringExcluded(pc)) {
        const uint64_t total = t.traceCallTotal.load(std::memory_order_relaxed);
        TraceRecord& r = t.traceRing[t.ringNext];
        t.ringNext = t.ringNext + 1 == kRingSize ? 0 : t.ringNext + 1;
        r.pc.store(pc, std::memory_order_relaxed);
        r.ra.store(ra, std::memory_order_relaxed);
        r.a0.store(ctx->gpr[reg::a0].w[0], std::memory_order_relaxed);
        r.a1.store(ctx->gpr[reg::a1].w[0], std::memory_order_relaxed);
        t.traceCallTotal.store(total + 1, std::memory_order_release);
    }

    // Calls kept out of the ring are counted here as well. The load and store replace a locked
    // increment, which is enough with a single writer.
    const int64_t slot = guestFunctionSlot(pc);
    GuestFunction wrapped = nullptr;
    if (slot >= 0 && static_cast<size_t>(slot) < t.slots) {
        std::atomic<uint32_t>& count = t.traceCallCounts[static_cast<size_t>(slot)];
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        wrapped = t.traceWrappedFunctions[static_cast<size_t>(slot)];
    }
    // Entered at a pc that was never traced: the table's own missing-function path.
    if (wrapped == nullptr) wrapped = detail::missingGuestFunction(runtime, pc);

    // The callee is free to overwrite a0, and the float print below needs the pointer that was
    // passed in.
    const uint32_t keptA0 = ctx->gpr[reg::a0].w[0];
    wrapped(rdram, ctx, runtime);

    if (spied) {
        std::printf("[gvr] spia 0x%x -> v0=%llx\n", pc, static_cast<unsigned long long>(ctx->gpr[reg::v0].d[0]));
        // The environment is asked once, at the first spied return, and the answer is kept.
        if (t.spyFloats < 0) t.spyFloats = std::getenv("GVR_SPIA_MAT") != nullptr ? 1 : 0;
        if (t.spyFloats == 1) {
            // 64 bytes are four rows of four floats, row r starting at byte 16 * r; what is shown
            // is the memory after the call.
            if (const uint8_t* m = checkedSpan(rdram, keptA0, 64, "GVR_SPIA_MAT")) {
                for (int row = 0; row < 4; ++row) {
                    float f[4];
                    std::memcpy(f, m + 16 * row, sizeof f);
                    std::printf("[gvr] spia    %g %g %g %g\n", f[0], f[1], f[2], f[3]);
                }
            }
        }
        std::fflush(stdout);
    }

    const uint32_t after = ctx->pc;
    // A normal return leaves pc equal to ra. A different pc with the stack pointer back at its
    // entry value is reported: called with ra 0x200150, ending at 0x200300. The limit of 40 lines
    // is shared by all functions.
    if (after != ra && ctx->gpr[reg::sp].w[0] == sp && after != pc && t.abnormalReports < 40) {
        ++t.abnormalReports;
        std::printf("[gvr] ritorno anomalo: 0x%x chiamata con ra=0x%x sp=0x%x -> pc=0x%x\n", pc, ra, sp, after);
        std::fflush(stdout);
    }
}

// The report comes before the call so that it does not depend on the exit routine returning. This
// exit call is therefore not yet in the ring or the counts that are printed.
void exitHook(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::printf("[gvr] exit(%d) chiamata da ra=0x%x\n", ctx->gpr[reg::a0].sw[0], ctx->gpr[reg::ra].w[0]);
    std::fflush(stdout);
    printTraceReport();
    traceWrapper(rdram, ctx, runtime);
}

}  // namespace mods_detail

void printTraceReport() {
    TraceState& t = trace();
    if (!t.installed.load(std::memory_order_acquire)) return;
    // Acquire pairs with the writer's release store, so every record counted in total has been
    // written by the time it is read.
    const uint64_t total = t.traceCallTotal.load(std::memory_order_acquire);
    const uint64_t n = std::min<uint64_t>(total, kRingSize);
    std::printf("[gvr] traccia: %llu chiamate; ultime %llu:\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(n));
    for (uint64_t k = 0; k < n; ++k) {
        // Oldest first: with a total of 1000 and n = 400 the first index is 600 % 400 = 200, and
        // the walk wraps to 0 and ends at 199. With a total of 5 it is simply 0 to 4.
        const TraceRecord& r = t.traceRing[(total - n + k) % kRingSize];
        std::printf("[gvr]  T 0x%x da 0x%x a0=0x%x a1=0x%x\n", r.pc.load(std::memory_order_relaxed),
                    r.ra.load(std::memory_order_relaxed), r.a0.load(std::memory_order_relaxed),
                    r.a1.load(std::memory_order_relaxed));
    }
    std::vector<std::pair<uint32_t, uint32_t>> called;  // (calls, pc)
    // Turns a slot back into its pc, one slot for every four bytes of guest code, and leaves out
    // functions that were not called.
    for (size_t i = 0; i < t.slots; ++i)
        if (const uint32_t calls = t.traceCallCounts[i].load(std::memory_order_relaxed))
            called.emplace_back(calls, static_cast<uint32_t>(guestFunctionTableBase + 4 * i));
    // Pairs compare by count first, so the busiest come first; equal counts are ordered by higher
    // pc.
    std::sort(called.begin(), called.end(), [](const auto& x, const auto& y) { return x > y; });
    std::printf("[gvr] funzioni piu' chiamate (%zu diverse):\n", called.size());
    for (size_t i = 0; i < called.size() && i < kReportLines; ++i)
        std::printf("[gvr]  C %u x 0x%x\n", called[i].first, called[i].second);
    std::fflush(stdout);
}
