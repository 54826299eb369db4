// The VIF0 and VIF1 command processors: register codes, MPG into VU micro memory, UNPACK into
// VU data memory, VU1 starts through the memory object's start and continue callables, MSKPATH3,
// and VIF1's DIRECT/DIRECTHL data on GIF PATH2 with the continuation of cut IMAGE packets.
//
// Each VIF reads one stream of bytes, whatever pieces it arrives in (16-byte FIFO writes, DMA
// transfers, a transfer cut at the end of RAM): a step whose code or data has not all arrived
// waits in the VIF's carry buffer and completes with the next bytes, so a stream split at any
// byte has the same effect as the whole stream.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gs/timing_scopes.h"
#include "runtime/copy_block.h"
#include "runtime/ps2_memory.h"
#include "vu/vif_bytes.h"
#include "vu/vif_dma.h"
#include "vu/vif_unpack.h"
#include "vu/vu1_engine.h"

uint64_t mpgUploadCount = 0;

namespace {

namespace vif_cmd {
inline constexpr uint32_t kNop = 0x00, kStcycl = 0x01, kOffset = 0x02, kBase = 0x03,
                          kItop = 0x04, kStmod = 0x05, kMskpath3 = 0x06, kMark = 0x07,
                          kFlushe = 0x10, kFlush = 0x11, kFlusha = 0x13, kMscal = 0x14,
                          kMscalf = 0x15, kMscnt = 0x17, kStmask = 0x20, kStrow = 0x30,
                          kStcol = 0x31, kMpg = 0x4A, kDirect = 0x50, kDirectHl = 0x51;
}  // namespace vif_cmd

inline constexpr uint32_t kStatMrk = 1u << 6, kStatDbf = 1u << 7, kStatInt = 1u << 11;
inline constexpr size_t kDropBuffer = ~size_t{0};
// Budgets of 0x10000 cycles given to a running VU1 program before the VIF goes on past a code
// that waits for it: 64 make about 28 ms of VU1 time, far beyond any program that ends.
inline constexpr uint32_t kVu1FinishRuns = 64;

using vif_detail::load32;
using vif_detail::load64;
inline bool isUnpack(uint32_t cmd) { return (cmd & 0x60u) == 0x60u; }
inline bool isDirect(uint32_t cmd) { return cmd == vif_cmd::kDirect || cmd == vif_cmd::kDirectHl; }
inline uint32_t directQwords(uint32_t code) {
    const uint32_t imm = code & 0xFFFFu;
    return imm == 0 ? 65536u : imm;
}
inline uint32_t mpgBytes(uint32_t code) {
    const uint32_t num = (code >> 16) & 0xFFu;
    return (num == 0 ? 256u : num) * 8u;
}

struct Vif {
    PS2Memory& m;
    VifUnit& unit;
    bool one;  // VIF1
};

// How many bytes the next step takes, or, when not yet known, how many bytes must be seen to
// know more.
struct StepSize {
    size_t bytes = 0;
    bool known = false;
};

// The continuation of a cut IMAGE packet: up to three NOP words, then a DIRECT code whose
// data continue the image; without one, the bytes are image data as they stand.
struct Resume {
    bool haveDirect = false;
    size_t start = 0;        // first data byte
    uint32_t directQw = 0;   // the found code's quadwords
};

bool findResume(const uint8_t* b, size_t avail, Resume& out) {
    const size_t words = std::min<size_t>(avail / 4, 4);
    for (size_t k = 0; k < words; ++k) {
        const uint32_t w = load32(b + 4 * k);
        if (w == 0) continue;
        if (isDirect((w >> 24) & 0x7Fu)) {
            out = Resume{true, 4 * (k + 1), directQwords(w)};
        } else {
            out = Resume{false, 0, 0};
        }
        return true;
    }
    if (words < 4) return false;
    out = Resume{false, 0, 0};
    return true;
}

StepSize stepSize(const Vif& v, const uint8_t* b, size_t avail) {
    if (v.one && v.m.directRemaining != 0) {
        Resume r;
        if (!findResume(b, avail, r)) return {(avail / 4 + 1) * 4, false};
        const size_t owed = size_t{v.m.directRemaining} * 16;
        return {r.haveDirect ? r.start + size_t{r.directQw} * 16 : owed, true};
    }
    if (avail < 4) return {4, false};
    const uint32_t code = load32(b);
    const uint32_t cmd = (code >> 24) & 0x7Fu;
    if (cmd == vif_cmd::kStmask) return {8, true};
    if (cmd == vif_cmd::kStrow || cmd == vif_cmd::kStcol) return {20, true};
    if (cmd == vif_cmd::kMpg) return {4 + size_t{mpgBytes(code)}, true};
    if (v.one && isDirect(cmd)) return {4 + size_t{directQwords(code)} * 16, true};
    if (isUnpack(cmd)) return {4 + size_t{vifUnpackInputBytes(makeVifUnpackParams(code, v.unit.regs))}, true};
    return {4, true};
}

// --- diagnostics: the VIF1 trace and the microprogram dumps ---

struct VifTrace {
    long limit = 0;
    double delaySeconds = 0;
    long printed = 0;
    bool started = false;
    std::chrono::steady_clock::time_point start;
};

VifTrace& vifTrace() {
    static VifTrace t = [] {
        VifTrace s;
        if (const char* c = std::getenv("GVR_VIFDUMP")) s.limit = std::atol(c);
        if (const char* c = std::getenv("GVR_VIFDUMP_DA")) s.delaySeconds = std::atof(c);
        return s;
    }();
    return t;
}

void traceCode(const VifRegisters& r, uint32_t code, const uint8_t* b, size_t len, size_t pos,
               size_t size) {
    VifTrace& t = vifTrace();
    if (!t.started) {
        t.started = true;
        t.start = std::chrono::steady_clock::now();
    }
    const uint32_t cmd = (code >> 24) & 0x7Fu;
    if (t.limit <= 0 || cmd == 0 || t.printed >= t.limit) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t.start).count();
    if (elapsed < t.delaySeconds) return;
    ++t.printed;
    std::printf("[vif] %08x pos=%u/%u cycle=%x mode=%x mask=%x tops=%x", code,
                static_cast<unsigned>(pos), static_cast<unsigned>(size), r.cycle, r.mode, r.mask,
                r.tops);
    if (isUnpack(cmd) && len >= 20)
        std::printf(" dati %08x %08x %08x %08x", load32(b + 4), load32(b + 8), load32(b + 12),
                    load32(b + 16));
    std::printf("\n");
    std::fflush(stdout);
}

void dumpMicroprogram(const PS2Memory& m, uint32_t code) {
    static const char* const prefix = std::getenv("GVR_MPGDUMP");
    static bool dumped[256] = {};
    if (!prefix) return;
    const uint32_t num = (code >> 16) & 0xFFu;
    if (dumped[num]) return;
    dumped[num] = true;
    const std::string name = std::string(prefix) + "_" + std::to_string(num) + ".bin";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return;
    static const uint8_t zeros[16968] = {};
    std::fwrite(zeros, 1, sizeof zeros, f);
    std::fwrite(m.vu1Micro, 1, kVu1MemorySize, f);
    std::fclose(f);
}

// --- the steps ---

// The VIF waits for VU1 to end its program before MSCAL, MSCALF, FLUSHE, FLUSH, FLUSHA and MPG:
// a program that the cycle budget cut is continued (with its own TOP and ITOP, those of its
// start) until it ends, so that none of its work or packets is lost and no upload overwrites
// microcode that is still running. A program that never ends is given up after kVu1FinishRuns
// budgets.
void finishVu1Program(PS2Memory& m, const VifRegisters& r) {
    for (uint32_t n = 0; n < kVu1FinishRuns && m.vu1Running && m.vu1Continue && m.vu1Running(); ++n)
        m.vu1Continue(r.top, r.itop);
}

void doubleBufferStep(VifRegisters& r) {
    r.top = r.tops & 0x3FFu;
    r.itop = r.itops & 0x3FFu;
    const bool dbf = (r.stat & kStatDbf) != 0;
    r.tops = (dbf ? r.base : r.base + r.ofst) & 0x3FFu;
    r.stat ^= kStatDbf;
}

void vif1Mpg(PS2Memory& m, uint32_t code, const uint8_t* in) {
    const uint32_t a = (code & 0xFFFFu) * 8;
    if (!m.vu1Micro || a > kVu1MemorySize - 1) return;
    const uint32_t len = std::min(mpgBytes(code), kVu1MemorySize - a);
    ++mpgUploadCount;
    if (std::memcmp(m.vu1Micro + a, in, len) != 0) {
        copyBlock(m.vu1Micro + a, in, len);
        const uint64_t generation = m.vu1MicroWriteCount.fetch_add(1) + 1;
        const Vu1EngineHooks& hooks = vu1Engine();
        if (hooks.microWritten && hooks.vu1Micro == m.vu1Micro) hooks.microWritten(a, len, generation);
    }
    dumpMicroprogram(m, code);
}

void vif0Mpg(PS2Memory& m, uint32_t code, const uint8_t* in) {
    const uint32_t a = ((code & 0xFFFFu) * 8) & 0xFF8u;
    if (!m.vu0Micro) return;
    const uint32_t len = std::min(mpgBytes(code), kVu0MemorySize - a);
    copyBlock(m.vu0Micro + a, in, len);
    m.vu0MicroWriteCount.fetch_add(1);
}

// VIF0's UNPACK: only the 32-bit formats write, each element over lanes x onward of its
// quadword; mask, MODE, ROW, COL and USN play no part.
void vif0Unpack(PS2Memory& m, uint32_t code, const uint8_t* in) {
    const VifUnpackParams p = makeVifUnpackParams(code, m.vifUnitState.vif0.regs);
    if (!m.vu0Data || p.vl != 0) return;
    uint32_t q0 = code & 0xFFFFu;
    if (code & 0x8000u) q0 += m.vifUnitState.vif0.regs.tops;
    uint32_t element = 0;
    for (uint32_t i = 0; i < p.num && element < p.inputCount; ++i) {
        uint32_t q;
        if (p.wl <= p.cl) {
            q = q0 + (i / p.wl) * p.cl + (i % p.wl);
        } else {
            q = q0 + i;
            if (i % p.wl >= p.cl) continue;
        }
        const uint32_t offset = (q * 16) & 0x3FF0u;
        if (offset < kVu0MemorySize)
            std::memcpy(m.vu0Data + offset, in + size_t{element} * p.elementSize, 4 * (p.vn + 1));
        ++element;
    }
}

size_t resumeImage(PS2Memory& m, const uint8_t* b, size_t len) {
    Resume r;
    findResume(b, len, r);
    const uint32_t owed = m.directRemaining;
    const size_t avail = (len - r.start) / 16;
    size_t n = std::min<size_t>(owed, avail);
    if (r.haveDirect) n = std::min<size_t>(n, r.directQw);
    if (n == 0) return len;  // cannot happen for a complete step; consume rather than spin
    std::vector<uint8_t> packet(16 + n * 16, 0);
    const uint64_t tag = uint64_t{static_cast<uint32_t>(n) & 0x7FFFu} |
                         (n == owed ? uint64_t{1} << 15 : 0) | (uint64_t{2} << 58);
    std::memcpy(packet.data(), &tag, 8);
    copyBlock(packet.data() + 16, b + r.start, n * 16);
    const uint8_t hl = m.directHl;
    m.directRemaining = owed - static_cast<uint32_t>(n);
    if (m.directRemaining == 0) m.directHl = 0;
    submitGifPacket(m, 2, packet.data(), static_cast<uint32_t>(packet.size()), 1, hl);
    size_t consumed = r.start + n * 16;
    if (r.haveDirect && r.directQw > n) {
        const size_t extra = std::min<size_t>(r.directQw - n, (len - consumed) / 16);
        if (n == owed && extra != 0)
            submitGifPacket(m, 2, b + consumed, static_cast<uint32_t>(extra * 16), 1, 0);
        consumed += extra * 16;
    }
    return consumed;
}

// Runs one whole step at b (len bytes, as stepSize said); returns the bytes it consumed, or
// kDropBuffer when VIF0 meets a code it does not handle.
size_t runStep(Vif& v, const uint8_t* b, size_t len, size_t pos, size_t size) {
    PS2Memory& m = v.m;
    if (v.one && m.directRemaining != 0) return resumeImage(m, b, len);
    VifRegisters& r = v.unit.regs;
    const uint32_t code = load32(b);
    const uint32_t cmd = (code >> 24) & 0x7Fu;
    const uint32_t imm = code & 0xFFFFu;
    if (v.one) traceCode(r, code, b, len, pos, size);
    r.code = code;
    r.num = (code >> 16) & 0xFFu;
    if (code >> 31) r.stat |= kStatInt;

    switch (cmd) {
        case vif_cmd::kNop: return 4;
        case vif_cmd::kFlushe:
        case vif_cmd::kFlush:
        case vif_cmd::kFlusha:
            // Every earlier GIF submit has finished; a VU1 program still running is finished now.
            if (v.one) finishVu1Program(m, r);
            return 4;
        case vif_cmd::kStcycl: r.cycle = imm; return 4;
        case vif_cmd::kItop: r.itops = imm & 0x3FFu; return 4;
        case vif_cmd::kStmod: r.mode = imm & 3u; return 4;
        case vif_cmd::kMark:
            r.mark = imm;
            r.stat |= kStatMrk;
            return 4;
        case vif_cmd::kStmask: r.mask = load32(b + 4); return 8;
        case vif_cmd::kStrow:
        case vif_cmd::kStcol: {
            uint32_t* dst = cmd == vif_cmd::kStrow ? r.row : r.col;
            for (int i = 0; i < 4; ++i) dst[i] = load32(b + 4 + 4 * i);
            return 20;
        }
        case vif_cmd::kMpg:
            if (v.one) {
                finishVu1Program(m, r);
                vif1Mpg(m, code, b + 4);
            } else {
                vif0Mpg(m, code, b + 4);
            }
            return len;
        default: break;
    }
    if (isUnpack(cmd)) {
        if (!v.one) {
            vif0Unpack(m, code, b + 4);
        } else if (m.vu1Data) {
            const VifUnpackParams p = makeVifUnpackParams(code, r);
            vifUnpack(p, b + 4, m.vu1Data, r.row);
        }
        return len;
    }
    if (!v.one && (cmd == vif_cmd::kMscal || cmd == vif_cmd::kMscalf || cmd == vif_cmd::kMscnt)) {
        // VIF0 starts or continues a VU0 microprogram.
        if (m.vu0Start) m.vu0Start(cmd == vif_cmd::kMscnt ? kVu0Continue : imm * 8);
        return 4;
    }
    if (!v.one) return kDropBuffer;  // VIF0 ends the buffer at every other code

    switch (cmd) {
        case vif_cmd::kOffset:
            r.ofst = imm & 0x3FFu;
            r.tops = r.base & 0x3FFu;
            r.stat &= ~kStatDbf;
            break;
        case vif_cmd::kBase: r.base = imm & 0x3FFu; break;
        case vif_cmd::kMskpath3: {
            const bool wasMasked = m.path3Masked != 0;
            m.path3Masked = (imm >> 15) & 1u;
            if (wasMasked && !m.path3Masked) flushPath3Packets(m, true);
            break;
        }
        case vif_cmd::kMscal:
        case vif_cmd::kMscalf:
            finishVu1Program(m, r);
            doubleBufferStep(r);
            if (m.vu1Start) m.vu1Start(imm * 8, r.top, r.itop);
            break;
        case vif_cmd::kMscnt:
            doubleBufferStep(r);
            if (m.vu1Continue) m.vu1Continue(r.top, r.itop);
            break;
        case vif_cmd::kDirect:
        case vif_cmd::kDirectHl: {
            const uint32_t bytes = static_cast<uint32_t>(len - 4);
            submitGifPacket(m, 2, b + 4, bytes, 1, cmd == vif_cmd::kDirectHl ? 1 : 0);
            if (const uint32_t missing = countMissingImageQwords(b + 4, bytes)) {
                m.directRemaining = missing;
                m.directHl = cmd == vif_cmd::kDirectHl ? 1 : 0;
            }
            return len;
        }
        default: break;  // codes outside the table are skipped as one word
    }
    return 4;
}

void processStream(Vif v, const uint8_t* data, size_t size) {
    std::vector<uint8_t>& carry = v.unit.carry;
    VifRegisters& r = v.unit.regs;
    if (!carry.empty()) {
        // The step began in an earlier buffer: it sizes and runs with the write cycle it met
        // there, whatever the guest wrote into CYCLE since.
        const uint32_t live = r.cycle;
        r.cycle = v.unit.carryCycle;
        StepSize need = stepSize(v, carry.data(), carry.size());
        while (!need.known || carry.size() < need.bytes) {
            const size_t take = std::min(need.bytes - carry.size(), size);
            appendBlock(carry, data, take);
            data += take;
            size -= take;
            if (carry.size() < need.bytes) {
                r.cycle = live;
                return;  // still waiting for more of the stream
            }
            need = stepSize(v, carry.data(), carry.size());
        }
        std::vector<uint8_t> step;
        step.swap(carry);
        const bool setsCycle = !(v.one && v.m.directRemaining != 0) &&
                               ((load32(step.data()) >> 24) & 0x7Fu) == vif_cmd::kStcycl;
        const size_t used = runStep(v, step.data(), step.size(), 0, step.size());
        if (!setsCycle) r.cycle = live;
        if (used == kDropBuffer) return;
    }
    size_t p = 0;
    while (p < size) {
        const StepSize need = stepSize(v, data + p, size - p);
        if (!need.known || need.bytes > size - p) {
            assignBlock(carry, data + p, size - p);
            v.unit.carryCycle = r.cycle;
            return;
        }
        const size_t used = runStep(v, data + p, need.bytes, p, size);
        if (used == kDropBuffer) return;
        p += used;
    }
}

}  // namespace

uint32_t countMissingImageQwords(const uint8_t* data, uint32_t size) {
    if (!data) return 0;
    uint64_t t = 0;
    while (t + 16 <= size) {
        const uint64_t tag = load64(data + t);
        const uint64_t nloop = tag & 0x7FFFu;
        const uint32_t flg = static_cast<uint32_t>(tag >> 58) & 3u;
        uint64_t nreg = (tag >> 60) & 0xFu;
        if (nreg == 0) nreg = 16;
        uint64_t length;
        if (flg == 0) length = nloop * nreg * 16;
        else if (flg == 1) length = (nloop * nreg * 8 + 8) & ~uint64_t{15};
        else length = nloop * 16;
        const uint64_t after = size - t - 16;
        if (length > after) return flg >= 2 ? static_cast<uint32_t>((length - after) / 16) : 0;
        t += 16 + length;
    }
    return 0;
}

void vif0ProcessCommands(PS2Memory& memory, const uint8_t* data, uint32_t size) {
    if (!data) return;
    processStream(Vif{memory, memory.vifUnitState.vif0, false}, data, size);
}

void vif1ProcessCommands(PS2Memory& memory, const uint8_t* data, uint32_t size) {
    const ScopedTiming timing(kTimingVif1);
    if (!data) return;
    processStream(Vif{memory, memory.vifUnitState.vif1, true}, data, size);
}

namespace {
void vifWrite(PS2Memory& m, uint32_t address, uint32_t size, bool one) {
    if (size == 0 || address >= kRdramSize || !m.rdram) return;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{kRdramSize} - address));
    if (one) vif1ProcessCommands(m, m.rdram + address, n);
    else vif0ProcessCommands(m, m.rdram + address, n);
}
}  // namespace

void vif0Write(PS2Memory& memory, uint32_t address, uint32_t size) { vifWrite(memory, address, size, false); }
void vif1Write(PS2Memory& memory, uint32_t address, uint32_t size) { vifWrite(memory, address, size, true); }
