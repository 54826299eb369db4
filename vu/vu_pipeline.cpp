// The exact interpreter's write-back: commit of every queue in its fixed order (the newest
// write to a lane wins by its tag), the cycle step, and XGKICK: one quadword of a GIF packet
// per two cycles from VU1 data memory to PATH1, with the one-time VU1 dump.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "gs/gs_state.h"
#include "runtime/ps2_memory.h"
#include "vu/vif_dma.h"
#include "vu/vu_unit.h"

// Moves queued results into the visible registers and data memory once the cycle counter reaches
// their ready cycle, and feeds a kicked GIF packet out of data memory. Code that queues a result
// passes its ready cycle to noteDue; the commit returns at once before nextDue, and otherwise
// scans the queues and works out the next due cycle from what stays. Each step of the clock
// commits first and then advances the kick, which gathers the packet in a buffer and hands it over
// whole after its last tag.
void VuUnit::retirePipeline() {
    if (cycle < nextDue) return;
    // Commits what is due and finds the next ready cycle among what stays.
    uint64_t next = ~uint64_t{0};
    // An entry that is not yet due lowers next, so it must be tested even when nothing commits. If
    // no entry stays, next remains all ones and the scan is skipped until something new is queued.
    auto due = [&](uint8_t valid, uint64_t ready) {
        if (valid != 1) return false;
        if (ready > cycle) {
            if (ready < next) next = ready;
            return false;
        }
        return true;
    };
    for (VuPendingFlags& s : flagQueue) {
        if (!due(s.valid, s.ready)) continue;
        if (s.writeMac) macFlag = s.mac;
        if (s.writeStatus) {
            // The low four bits are replaced, while bits 6-9 accumulate. The product's flags reach
            // only the sticky half: from 0, status 2 with product 8 gives 0x282.
            const uint32_t st = s.status & 15u;
            statusFlag = ((s.product | st) << 6 | (statusFlag & 0xFF0u) | st) & 0xFFFu;
        }
        // Replaces the sticky bits 6-11 outright instead of accumulating, and keeps the low six
        // bits.
        if (s.writeSticky) statusFlag = (s.status & 0xFC0u) | (statusFlag & 0x3Fu);
        if (s.writeClip) clipFlag = s.clip;
        s = VuPendingFlags{};
    }
    if (VuPendingQ& s = qQueue[0]; due(s.valid, s.ready)) {
        std::memcpy(&q, &s.value, 4);
        // Bits 4-5 are replaced by those of this result and also ORed into their sticky copies at
        // bits 10-11: 0x20 sets 0x820.
        const uint32_t d = s.idBits & 0x30u;
        statusFlag = (statusFlag & 0xFCFu) | d | (d << 6);
        s = VuPendingQ{};
    }
    for (VuPendingP& s : pQueue) {
        if (!due(s.valid, s.ready)) continue;
        std::memcpy(&p, &s.value, 4);
        s = VuPendingP{};
    }
    for (VuPendingStore& s : storeQueue) {
        if (!due(s.valid, s.ready)) continue;
        // The sum is done in 64 bits so that a high address cannot wrap past the check. A store
        // outside data memory is dropped, but its slot is still freed.
        if (dataMemory != nullptr && uint64_t{s.address} + 16 <= dataSize) {
            for (int l = 0; l < 4; ++l)
                if (s.mask & (8u >> l)) std::memcpy(dataMemory + s.address + 4 * l, &s.lanes[l], 4);
        }
        s = VuPendingStore{};
    }
    for (VuPendingVf& s : vfQueue) {
        if (!due(s.valid, s.ready)) continue;
        // The tag stops a slow older write from covering a faster newer one. If tag 5 is ready at
        // cycle 20 and tag 6 wrote the same lane at cycle 14, the lane of tag 5 is discarded.
        for (int l = 0; l < 4; ++l)
            if ((s.mask & (8u >> l)) && vfWriteTag[s.reg][l] == s.tag) std::memcpy(&vf[s.reg][l], &s.lanes[l], 4);
        s = VuPendingVf{};
    }
    for (VuPendingVi& s : viQueue) {
        if (!due(s.valid, s.ready)) continue;
        // Unless whole is set, the low 16 bits are sign extended: 0xFFFF is stored as 0xFFFFFFFF,
        // but stays 0x0000FFFF when whole.
        if (viWriteTag[s.reg] == s.tag)
            vi[s.reg] = s.whole ? s.value : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(s.value)));
        s = VuPendingVi{};
    }
    for (VuPendingAcc& s : accQueue) {
        if (!due(s.valid, s.ready)) continue;
        for (int l = 0; l < 4; ++l)
            if ((s.mask & (8u >> l)) && accWriteTag[l] == s.tag) std::memcpy(&acc[l], &s.lanes[l], 4);
        s = VuPendingAcc{};
    }
    nextDue = next;
}

// The commit comes before the kick, so a store that falls due in this cycle is already in memory
// when the kick copies its quadword.
void VuUnit::stepCycle() {
    ++cycle;
    cycleMirror = cycle;
    retirePipeline();
    stepXgkick();
}

void VuUnit::stepUntil(uint64_t target) {
    while (cycle < target) stepCycle();
}

void VuUnit::drainPipeline() {
    while (pipelineBusy()) stepCycle();
}

// An active kick counts as busy, so draining also waits for the packet and not just for the
// queues.
bool VuUnit::pipelineBusy() const {
    if (xgkickActive) return true;
    for (const auto& s : flagQueue) if (s.valid == 1) return true;
    if (qQueue[0].valid == 1) return true;
    for (const auto& s : pQueue) if (s.valid == 1) return true;
    for (const auto& s : storeQueue) if (s.valid == 1) return true;
    for (const auto& s : vfQueue) if (s.valid == 1) return true;
    for (const auto& s : viQueue) if (s.valid == 1) return true;
    for (const auto& s : accQueue) if (s.valid == 1) return true;
    return false;
}

void VuUnit::startXgkick(uint32_t quadwordAddress) {
    if (index != 1 || dataMemory == nullptr || dataSize < 16) return;
    // The product is taken in 64 bits and wrapped to the memory size: with 16384 bytes, quadword
    // 1025 starts at byte 16.
    xgkickStart = static_cast<uint32_t>((uint64_t{quadwordAddress} * 16) % dataSize);
    xgkickActive = 1;
    xgkickEop = 0;
    xgkickLength = xgkickCollected = xgkickTagEnd = 0;
    // Starting with one credit lets the next step copy the first quadword; after that it takes two
    // steps to earn each one.
    xgkickCredit = 1;
    xgkickStartCycle = cycle;
}

void VuUnit::stepXgkick() {
    if (!xgkickActive || dataMemory == nullptr || dataSize == 0) return;
    ++xgkickCredit;
    while (xgkickCredit >= 2 && xgkickActive) {
        xgkickCredit -= 2;
        if (xgkickCollected > kVuXgkickBufferBytes - 16) {
            reportFault(false, vu_fault::kXgkickOversize);
            xgkickActive = 0;
            return;
        }
        const uint32_t tagOffset = xgkickCollected;
        const uint32_t from = static_cast<uint32_t>((uint64_t{xgkickStart} + xgkickCollected) % dataSize);
        uint8_t* to = xgkickBuffer.data() + xgkickCollected;
        if (from + 16 <= dataSize) {
            std::memcpy(to, dataMemory + from, 16);
        } else {
            for (uint32_t b = 0; b < 16; ++b) to[b] = dataMemory[(from + b) % dataSize];
        }
        xgkickCollected += 16;
        // A zero tag end means the quadword just copied is a GIF tag.
        if (xgkickTagEnd == 0) {
            uint64_t tag;
            std::memcpy(&tag, to, 8);
            const uint64_t nloop = tag & 0x7FFF;
            const bool eop = (tag >> 15) & 1;
            const uint32_t flg = static_cast<uint32_t>((tag >> 58) & 3);
            uint64_t nreg = (tag >> 60) & 15;
            // In a GIF tag an NREG of 0 stands for 16 registers.
            if (nreg == 0) nreg = 16;
            uint64_t bytes;
            // Packed data takes 16 bytes per register, register lists take 8 rounded up to a
            // quadword, and the other formats take NLOOP quadwords. A list with NLOOP 3 and one
            // register has 24 bytes, which become 32.
            if (flg == 0) bytes = nloop * nreg * 16;
            else if (flg == 1) bytes = (nloop * nreg * 8 + 15) & ~uint64_t{15};
            else bytes = nloop * 16;
            // Checked at the tag, before any of its data is copied. The subtraction cannot wrap
            // because the check above left room for this quadword.
            if (16 + bytes > uint64_t{kVuXgkickBufferBytes} - tagOffset) {
                reportFault(false, vu_fault::kXgkickOversize);
                xgkickActive = 0;
                return;
            }
            xgkickTagEnd = tagOffset + 16 + static_cast<uint32_t>(bytes);
            xgkickEop = eop ? 1 : 0;
            if (eop) xgkickLength = xgkickTagEnd;
        }
        // A tag with no data ends on itself, since its end equals the bytes collected so far.
        if (xgkickCollected >= xgkickTagEnd) {
            if (xgkickEop) {
                finishXgkick();
            } else {
                xgkickTagEnd = 0;
                xgkickEop = 0;
            }
        }
    }
}

namespace {

struct DumpSettings {
    const char* path = nullptr;
    double afterSeconds = 0;
    std::chrono::steady_clock::time_point start;
    bool taken = false;
    std::mutex mutex;
};

// The settings are read once and never destroyed. The delay counts from the first call, which
// comes with the first finished kick, not from program start.
DumpSettings& dumpSettings() {
    static DumpSettings* s = [] {
        auto* d = new DumpSettings;
        d->path = std::getenv("GVR_VU1DUMP");
        if (const char* after = std::getenv("GVR_VU1DUMP_DA")) d->afterSeconds = std::atof(after);
        d->start = std::chrono::steady_clock::now();
        return d;
    }();
    return *s;
}

void writeDump(const VuUnit& u) {
    DumpSettings& d = dumpSettings();
    if (d.path == nullptr) return;
    std::lock_guard lock(d.mutex);
    if (d.taken) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - d.start).count();
    if (elapsed < d.afterSeconds) return;
    // Set before opening the file, so a failed open also uses up the single dump.
    d.taken = true;
    std::FILE* f = std::fopen(d.path, "wb");
    if (f == nullptr) return;
    std::fwrite(u.dataMemory, 1, u.dataSize, f);
    std::fwrite(u.vf, 1, sizeof u.vf, f);
    std::fwrite(u.vi, 1, sizeof u.vi, f);
    std::fwrite(&u.pc, 1, 4, f);
    std::fwrite(&u.xgkickStart, 1, 4, f);
    if (u.memory != nullptr && u.memory->vu1Micro != nullptr) std::fwrite(u.memory->vu1Micro, 1, kVu1MemorySize, f);
    std::fclose(f);
    std::printf("[gvr] VU1 copiata: pc=0x%x kick=0x%x\n", u.pc, u.xgkickStart);
    std::fflush(stdout);
}

}  // namespace

// The dump runs before the packet is handed on. A capture list, when set, receives a copy in place
// of the normal delivery.
void VuUnit::finishXgkick() {
    if (!xgkickActive) return;
    writeDump(*this);
    const uint8_t* bytes = xgkickBuffer.data();
    if (packetCapture != nullptr) packetCapture->emplace_back(bytes, bytes + xgkickLength);
    else vuSendPath1Packet(memory, gsState, bytes, xgkickLength);
    xgkickActive = 0;
}

// Memory takes precedence over the direct GS route; with neither, the packet is dropped.
void vuSendPath1Packet(PS2Memory* memory, GsState* gs, const uint8_t* bytes, uint32_t size) {
    if (memory != nullptr) submitGifPacket(*memory, 1, bytes, size, 1, 0);
    else if (gs != nullptr) gs->processGifPacket(bytes, size);
}
