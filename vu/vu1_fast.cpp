// The fast VU1 engine's driver: eligibility, the reachability walk and program key, the bounded
// program cache, the record loop under its float mode, and the statistics.
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/ps2_memory.h"
#include "vu/vu1_fast_detail.h"

namespace {

using namespace vu1_fast_detail;

// byHash owns the programs, while byEntry only borrows pointers to them, so a program must be
// passed to forget() before it is erased from byHash or a slot would dangle. order holds the keys
// of byHash in insertion order.
struct Cache {
    std::unordered_map<uint64_t, std::unique_ptr<FastVuProgram>> byHash;
    std::deque<uint64_t> order;  // keys, oldest first
    FastVuProgram* byEntry[2048] = {};
    // All ones, so the first run sees a different upload count and clears byEntry.
    uint64_t generation = ~uint64_t{0};
    bool disabled = false;
    int32_t jrMissReports = 0;
    Cache() {
        byHash.max_load_factor(1.0f);
        // The variable's presence alone disables the engine, whatever its value. It is read once,
        // when cache() first builds the object.
        disabled = std::getenv("GVR_VU1LENTO") != nullptr;
    }
    void forget(FastVuProgram* p) {
        for (FastVuProgram*& e : byEntry)
            if (e == p) e = nullptr;
    }
};

bool runFused = true;

Cache& cache() {
    static Cache c;
    return c;
}

// Host float mode of a run: round toward zero, flush to zero, denormals as zero, all masked.
class FastFloatMode {
public:
    // 0xFFC0 is 0x8000 flush to zero, 0x6000 round toward zero, 0x1F80 all exceptions masked and
    // 0x0040 denormals as zero. The sticky exception flags start cleared.
    FastFloatMode() : saved_(_mm_getcsr()) { _mm_setcsr(0xFFC0u); }
    ~FastFloatMode() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

// Hashes only the reachable pairs, so an upload that changes nothing but unreachable ones keeps
// its key. The pair index is mixed in because the same words at other addresses are another
// program. The words also go to code, for the exact comparison that settles a hash collision.
uint64_t programKey(const uint8_t* micro, uint32_t entry, const std::vector<uint8_t>& reachable,
                    std::vector<uint64_t>& code) {
    uint64_t k = entry ^ 0xCBF29CE484222325ull;
    code.clear();
    for (uint32_t i = 0; i < 2048; ++i) {
        if (!reachable[i]) continue;
        uint64_t w;
        std::memcpy(&w, micro + i * 8, 8);
        code.push_back(w);
        k = ((k ^ w) * 0x100000001B3ull ^ i) * 0x100000001B3ull;
    }
    return k;
}

// Writes only when the variable is set. The micro memory starts at offset 16968 of the file, after
// the zeros.
void dumpRefused(uint32_t entry, const uint8_t* micro, uint32_t microSize) {
    const char* base = std::getenv("GVR_MPGDUMP");
    if (base == nullptr) return;
    const std::string name = std::string(base) + "_scarto_" + std::to_string(entry) + ".bin";
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) return;
    static const std::vector<uint8_t> zeros(16968, 0);
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fwrite(micro, 1, microSize, f);
    std::fclose(f);
}

// The cache keeps ownership of the returned program. Refused programs are stored too, with
// translated false, so the same code is not translated and reported again at every run.
FastVuProgram* findOrTranslate(Cache& c, VuUnit& unit, const uint8_t* micro, uint32_t microSize, uint32_t entry) {
    std::vector<uint32_t> starts;
    std::vector<uint8_t> reachable;
    const bool walked = walkVu1Program(micro, microSize, entry, starts, reachable);
    std::vector<uint64_t> code;
    const uint64_t key = programKey(micro, entry, reachable, code);
    auto it = c.byHash.find(key);
    // A key hit counts only when the code is the same too, and the records were made for this
    // unit's registers.
    if (it != c.byHash.end() && it->second->entry == entry && it->second->code == code && it->second->unit == &unit)
        return it->second.get();
    // The key matches but the code, entry or unit differs. The old program must go first, since
    // emplace below would not replace it and the returned pointer would be left without an owner.
    if (it != c.byHash.end()) {
        c.forget(it->second.get());
        c.byHash.erase(it);
        for (auto o = c.order.begin(); o != c.order.end(); ++o)
            if (*o == key) { c.order.erase(o); break; }
    }
    // Eviction is by age of insertion: a hit does not move its key in order, so a program in
    // frequent use can be evicted and translated again.
    while (c.byHash.size() >= kFastVuProgramLimit && !c.order.empty()) {
        auto old = c.byHash.find(c.order.front());
        c.order.pop_front();
        if (old != c.byHash.end()) {
            c.forget(old->second.get());
            c.byHash.erase(old);
        }
    }
    auto program = std::make_unique<FastVuProgram>();
    program->entry = entry;
    program->unit = &unit;
    program->code = std::move(code);
    program->translated = walked && translateVu1Program(unit, *program, micro, microSize, entry, starts, reachable.data());
    if (program->translated) buildFusedForm(*program, unit);
    std::printf("[gvr] VU1 veloce: ingresso 0x%x, %zu blocchi, %zu operazioni: %s", entry, starts.size(),
                program->records.size(), program->translated ? "tradotto\n" : "resta all'interprete");
    if (!program->translated) {
        std::printf(" (fermo a 0x%x)\n", fastVuStopPc);
        dumpRefused(entry, micro, microSize);
    }
    std::fflush(stdout);
    FastVuProgram* raw = program.get();
    c.byHash.emplace(key, std::move(program));
    c.order.push_back(key);
    return raw;
}

}  // namespace

// Returns true only when the program ran to its end. False means the interpreter has to go on from
// unit.pc, which is either the untouched entry or the point where the fast run left off.
bool runVu1Fast(VuUnit& unit, const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                PS2Memory* memory) {
    Cache& c = cache();
    // The data size must be a power of two because dataMask is size minus one: 0x4000 gives
    // 0x3FFF.
    if (c.disabled || memory == nullptr || unit.index != 1 || micro == nullptr || micro != memory->vu1Micro ||
        (unit.pc & 7) != 0 || data == nullptr || dataSize == 0 || (dataSize & (dataSize - 1)) != 0)
        return false;
    // Only a program starting from rest: a run cut by its budget (pending branch, E bit, deferred
    // stop, queued results) or a faulted unit stays with the interpreter.
    if (unit.branchPending || unit.eBitPending || unit.deferredStop || unit.faulted || (!unit.pipelineAtRest && unit.pipelineBusy()))
        return false;
    const uint64_t generation = memory->vu1MicroWriteCount.load(std::memory_order_relaxed);
    // A new upload drops only the per-entry shortcuts. The programs stay in byHash, so uploading
    // the same code again costs a walk and a hash, not a translation.
    if (generation != c.generation) {
        std::memset(c.byEntry, 0, sizeof c.byEntry);
        c.generation = generation;
    }
    const uint32_t entry = unit.pc;
    FastVuProgram*& slot = c.byEntry[(entry / 8) & 2047];
    if (slot == nullptr || slot->unit != &unit) slot = findOrTranslate(c, unit, micro, microSize, entry);
    FastVuProgram& program = *slot;
    if (!program.translated) {
        vuSlowProgramsTotal.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    FastVuRun run;
    run.unit = &unit;
    run.data = data;
    run.dataMask = dataSize - 1;
    // entryIndex and recordIndexByPc are used with either form, so both must keep the same
    // positions for block starts.
    run.ops = runFused ? program.fused.data() : program.records.data();
    run.recordIndexByPc = program.recordIndexByPc.data();
    run.clipAcc = unit.clipFlag;
    {
        FastFloatMode mode;
        unit.setVf0();
        // Each handler returns the next op to run, and null ends the run. The enclosing braces
        // restore the host float mode before the code below.
        for (const FastVuOp* op = run.ops + program.entryIndex; op != nullptr;) op = op->handler(run, *op);
    }
    unit.vi[0] = 0;
    // Keeps the pending clip value equal to the flag the run left, so an interpreter that takes
    // over starts from the same state.
    unit.pendingClip = unit.clipFlag;
    unit.pc = run.exitPc;
    unit.cycle += run.cycles;
    unit.cycleMirror = unit.cycle;
    vuCyclesTotal.fetch_add(run.cycles, std::memory_order_relaxed);
    // The counter keeps rising, but only the first 20 misses are printed.
    if (run.exit == 1) {
        if (++c.jrMissReports <= 20) {
            std::printf("[gvr] VU1 veloce: JR a 0x%x senza blocco, continua l'interprete\n", unit.pc);
            std::fflush(stdout);
        }
    }
    // Registers, pc and cycles already include the part that ran, so the interpreter must continue
    // and not restart. vuProgramsTotal is left alone here because runInterpreter adds the program
    // itself.
    if (run.exit != 0) {
        vuSlowProgramsTotal.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    vuProgramsTotal.fetch_add(1, std::memory_order_relaxed);
    return true;
}

const char* fastVuHandlerName(FastVuHandler h) {
    const Handlers& k = kHandlers;
    struct Name { FastVuHandler h; const char* n; };
    const Name names[] = {
        {k.addBlockCycles, "fastOpAddBlockCycles"}, {k.ibeq, "fastOpIbeq"}, {k.ibne, "fastOpIbne"},
        {k.ibltz, "fastOpIbltz"}, {k.ibgtz, "fastOpIbgtz"}, {k.iblez, "fastOpIblez"}, {k.ibgez, "fastOpIbgez"},
        {k.jrTarget, "fastOpJrTarget"}, {k.link, "fastOpLink"}, {k.jump, "fastOpJump"},
        {k.branchIfTaken, "fastOpBranchIfTaken"}, {k.jumpIndirect, "fastOpJumpIndirect"}, {k.end, "fastOpEnd"},
        {k.backupVi, "fastOpBackupVi"}, {k.loadI, "fastOpLoadI"}, {k.saveVf, "fastOpSaveVf"},
        {k.swapVf, "fastOpSwapVf"}, {k.restoreVf, "fastOpRestoreVf"}, {k.publishMac, "fastOpPublishMac"},
        {k.publishClip, "fastOpPublishClip"}, {k.publishQ, "fastOpPublishQ"}, {k.iaddi, "fastOpIaddi"},
        {k.lq, "fastOpLq"}, {k.sq, "fastOpSq"}, {k.lqi, "fastOpLqi"}, {k.sqi, "fastOpSqi"}, {k.div, "fastOpDiv"},
        {k.xgkick, "fastOpXgkick"}, {k.clip, "fastOpClip"}, {k.fmand, "fastOpFmand"},
    };
    for (const Name& n : names)
        if (n.h == h) return n.n;
    // The arithmetic handlers come from a table of 5 kinds by 7 modes, each in two variants, and
    // share one name.
    for (uint32_t kind = 0; kind < 5; ++kind)
        for (uint32_t mode = 0; mode < 7; ++mode)
            if (h == selectFmacHandler(kind, mode, false) || h == selectFmacHandler(kind, mode, true)) return "fmac";
    return "other";
}

// Takes effect at the next run without translating again, since a translated program holds both
// forms.
void setVu1FastFusedForTest(bool fused) { runFused = fused; }

// Leaves disabled and runFused as they are.
void resetVu1FastForTest() {
    Cache& c = cache();
    std::memset(c.byEntry, 0, sizeof c.byEntry);
    c.byHash.clear();
    c.order.clear();
    c.generation = ~uint64_t{0};
    c.jrMissReports = 0;
}

// Counts refused programs as well as translated ones.
size_t fastVuCachedPrograms() { return cache().byHash.size(); }
