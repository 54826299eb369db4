// VIF0 and VIF1 command streams: register commands, MPG, UNPACK into VU data memory,
// microprogram starts through the VU1 hooks, DIRECT/DIRECTHL to GIF path 2 and MSKPATH3.
// A command whose data runs past the end of a packet is finished by the next packet.
#include <algorithm>
#include <cstring>

#include "runtime/ps2_memory.h"
#include "vu/gif_packet_collector.h"
#include "vu/vif_dma.h"

namespace {

namespace vif_cmd {
inline constexpr uint32_t kNop = 0x00, kStcycl = 0x01, kOffset = 0x02, kBase = 0x03,
                          kItop = 0x04, kStmod = 0x05, kMskpath3 = 0x06, kMark = 0x07,
                          kFlushe = 0x10, kFlush = 0x11, kFlusha = 0x13, kMscal = 0x14,
                          kMscalf = 0x15, kMscnt = 0x17, kStmask = 0x20, kStrow = 0x30,
                          kStcol = 0x31, kMpg = 0x4A, kDirect = 0x50, kDirectHl = 0x51;
inline constexpr uint32_t kUnpackFirst = 0x60;
}  // namespace vif_cmd

struct VifSide {
    PS2Memory& memory;
    VifUnit& unit;
    bool vif1;
    uint8_t* micro;
    uint32_t microSize;
    uint8_t* data;
    uint32_t dataSize;
};

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Vectors read from the stream for num written vectors under the write cycle CL/WL.
uint32_t unpackInputVectors(uint32_t num, uint32_t cl, uint32_t wl) {
    if (wl <= cl) return num;
    return (num / wl) * cl + std::min(num % wl, cl);
}

uint32_t unpackBitsPerVector(uint32_t vn, uint32_t vl) {
    if (vl == 3) return 16;  // V4-5: one RGBA5551 halfword
    return (vn + 1) * (32u >> vl);
}

uint32_t unpackNum(uint32_t code) {
    const uint32_t num = (code >> 16) & 0xFFu;
    return num == 0 ? 256 : num;
}

void writeCycle(const VifRegisters& r, uint32_t& cl, uint32_t& wl) {
    cl = r.cycle & 0xFFu;
    wl = (r.cycle >> 8) & 0xFFu;
    if (cl == 0 || wl == 0) cl = wl = 1;
}

// Bytes of data that follow a command word.
uint32_t commandDataBytes(const VifSide& s, uint32_t code) {
    const uint32_t cmd = (code >> 24) & 0x7Fu;
    const uint32_t imm = code & 0xFFFFu;
    if (cmd == vif_cmd::kStmask) return 4;
    if (cmd == vif_cmd::kStrow || cmd == vif_cmd::kStcol) return 16;
    if (cmd == vif_cmd::kMpg) return unpackNum(code) * 8;
    if (s.vif1 && (cmd == vif_cmd::kDirect || cmd == vif_cmd::kDirectHl))
        return (imm == 0 ? 65536u : imm) * 16;
    if (cmd >= vif_cmd::kUnpackFirst) {
        uint32_t cl, wl;
        writeCycle(s.unit.regs, cl, wl);
        const uint32_t vectors = unpackInputVectors(unpackNum(code), cl, wl);
        const uint64_t bits = uint64_t{vectors} * unpackBitsPerVector((cmd >> 2) & 3u, cmd & 3u);
        return static_cast<uint32_t>((bits + 31) / 32 * 4);
    }
    return 0;
}

uint32_t readElement(const uint8_t* in, uint32_t index, uint32_t vl, bool usn) {
    switch (vl) {
        case 0: return load32(in + index * 4);
        case 1: {
            uint16_t h;
            std::memcpy(&h, in + index * 2, 2);
            return usn ? h : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h)));
        }
        default: {
            const uint8_t b = in[index];
            return usn ? b : static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b)));
        }
    }
}

void executeUnpack(VifSide& s, uint32_t code, const uint8_t* in, uint32_t size) {
    VifRegisters& r = s.unit.regs;
    VifDecoderState& d = s.unit.decoder;
    const uint32_t cmd = (code >> 24) & 0x7Fu;
    const uint32_t imm = code & 0xFFFFu;
    const uint32_t vn = (cmd >> 2) & 3u, vl = cmd & 3u;
    const bool masked = (cmd & 0x10u) != 0;
    const bool usn = (imm & 0x4000u) != 0;
    const uint32_t qwords = s.dataSize / 16;
    uint32_t address = imm & (s.vif1 ? 0x3FFu : 0xFFu);
    if (s.vif1 && (imm & 0x8000u)) address += r.tops;
    uint32_t cl, wl;
    writeCycle(r, cl, wl);
    const uint32_t num = unpackNum(code);
    const uint64_t bitsPerVector = unpackBitsPerVector(vn, vl);
    uint32_t inputIndex = 0;
    for (uint32_t i = 0; i < num; ++i) {
        const uint32_t cyclePos = i % wl;
        const uint32_t dest = wl <= cl ? address + (i / wl) * cl + cyclePos : address + i;
        const bool hasInput = wl <= cl || cyclePos < cl;
        // The data were sized when the command arrived; a CYCLE register written since then
        // must not read past them.
        if (hasInput && (inputIndex + 1) * bitsPerVector > uint64_t{size} * 8) break;
        uint32_t value[4] = {};
        uint32_t fields = 4;
        if (hasInput) {
            if (vl == 3) {
                uint16_t h;
                std::memcpy(&h, in + inputIndex * 2, 2);
                value[0] = (h & 0x1Fu) << 3;
                value[1] = ((h >> 5) & 0x1Fu) << 3;
                value[2] = ((h >> 10) & 0x1Fu) << 3;
                value[3] = ((h >> 15) & 1u) << 7;
            } else if (vn == 0) {
                value[0] = value[1] = value[2] = value[3] = readElement(in, inputIndex, vl, usn);
            } else {
                fields = vn + 1;  // V2 and V3 leave the fields they do not carry unwritten
                for (uint32_t c = 0; c < fields; ++c)
                    value[c] = readElement(in, inputIndex * (vn + 1) + c, vl, usn);
            }
            ++inputIndex;
        }
        uint8_t* q = s.data + (dest % qwords) * 16;
        const uint32_t maskRow = std::min(cyclePos, 3u);
        for (uint32_t c = 0; c < 4; ++c) {
            uint32_t sel = masked ? (r.mask >> ((maskRow * 4 + c) * 2)) & 3u : 0u;
            if (!hasInput && sel == 0) sel = 1;  // filled vectors take the row
            if (sel == 0 && c >= fields) continue;
            uint32_t out;
            if (sel == 3) continue;  // write-protected
            if (sel == 1) {
                out = d.row[c];
            } else if (sel == 2) {
                out = d.col[maskRow];
            } else if (r.mode == 1) {
                out = value[c] + d.row[c];
            } else if (r.mode == 2) {
                d.row[c] += value[c];
                out = d.row[c];
            } else {
                out = value[c];
            }
            std::memcpy(q + c * 4, &out, 4);
        }
    }
    r.num = 0;
}

void startMicroprogram(VifSide& s, uint32_t code, bool resume) {
    VifRegisters& r = s.unit.regs;
    r.itop = r.itops;
    if (!s.vif1) {  // VIF0 starts or continues VU0
        if (s.memory.vu0Start) s.memory.vu0Start(resume ? kVu0Continue : (code & 0xFFFFu) * 8);
        return;
    }
    r.top = r.tops;
    VifDecoderState& d = s.unit.decoder;
    d.dbf ^= 1u;
    r.tops = (r.base + (d.dbf ? r.ofst : 0u)) & 0x3FFu;
    r.stat = (r.stat & ~(1u << 7)) | (d.dbf << 7);
    if (resume) {
        if (s.memory.vu1Continue) s.memory.vu1Continue(r.top, r.itop);
    } else if (s.memory.vu1Start) {
        s.memory.vu1Start((code & 0xFFFFu) * 8, r.top, r.itop);
    }
}

void executeData(VifSide& s, uint32_t code, const uint8_t* in, uint32_t size) {
    VifRegisters& r = s.unit.regs;
    VifDecoderState& d = s.unit.decoder;
    const uint32_t cmd = (code >> 24) & 0x7Fu;
    if (cmd == vif_cmd::kStmask) {
        r.mask = load32(in);
    } else if (cmd == vif_cmd::kStrow) {
        for (int i = 0; i < 4; ++i) d.row[i] = load32(in + i * 4);
    } else if (cmd == vif_cmd::kStcol) {
        for (int i = 0; i < 4; ++i) d.col[i] = load32(in + i * 4);
    } else if (cmd == vif_cmd::kMpg) {
        const uint32_t start = (code & 0xFFFFu) * 8;
        for (uint32_t i = 0; i < size; ++i) s.micro[(start + i) % s.microSize] = in[i];
        (s.vif1 ? s.memory.vu1MicroWriteCount : s.memory.vu0MicroWriteCount).fetch_add(1);
    } else if (cmd == vif_cmd::kDirect || cmd == vif_cmd::kDirectHl) {
        if (s.memory.gifCollectorLink) s.memory.gifCollectorLink->addPacket(2, in, size);
        s.memory.directRemaining = 0;
        s.memory.directHl = 0;
    } else if (cmd >= vif_cmd::kUnpackFirst) {
        executeUnpack(s, code, in, size);
    }
}

void executeCommand(VifSide& s, uint32_t code) {
    VifRegisters& r = s.unit.regs;
    const uint32_t cmd = (code >> 24) & 0x7Fu;
    const uint32_t imm = code & 0xFFFFu;
    switch (cmd) {
        case vif_cmd::kStcycl: r.cycle = imm; break;
        case vif_cmd::kOffset:
            if (s.vif1) {
                r.ofst = imm & 0x3FFu;
                s.unit.decoder.dbf = 0;
                r.stat &= ~(1u << 7);
                r.tops = r.base;
            }
            break;
        case vif_cmd::kBase:
            if (s.vif1) r.base = imm & 0x3FFu;
            break;
        case vif_cmd::kItop: r.itops = imm & 0x3FFu; break;
        case vif_cmd::kStmod: r.mode = imm & 3u; break;
        case vif_cmd::kMskpath3:
            if (s.vif1) {
                s.memory.path3Masked = (imm & 0x8000u) ? 1 : 0;
                if (!s.memory.path3Masked) flushPath3Packets(s.memory, false);
            }
            break;
        case vif_cmd::kMark:
            r.mark = imm;
            r.stat |= 1u << 6;
            break;
        case vif_cmd::kMscal:
        case vif_cmd::kMscalf: startMicroprogram(s, code, false); break;
        case vif_cmd::kMscnt: startMicroprogram(s, code, true); break;
        default: break;  // NOP, the flushes (work here is synchronous) and unknown codes
    }
}

void processCommands(VifSide s, const uint8_t* bytes, size_t size) {
    VifDecoderState& d = s.unit.decoder;
    size_t pos = 0;
    while (pos < size) {
        if (d.pendingBytes != 0) {
            const uint32_t take = static_cast<uint32_t>(std::min<size_t>(d.pendingBytes, size - pos));
            d.staged.insert(d.staged.end(), bytes + pos, bytes + pos + take);
            pos += take;
            d.pendingBytes -= take;
            const uint32_t cmd = (d.pendingCode >> 24) & 0x7Fu;
            if (s.vif1 && (cmd == vif_cmd::kDirect || cmd == vif_cmd::kDirectHl))
                s.memory.directRemaining = (d.pendingBytes + 15) / 16;
            if (d.pendingBytes == 0) {
                std::vector<uint8_t> staged;
                staged.swap(d.staged);
                executeData(s, d.pendingCode, staged.data(), static_cast<uint32_t>(staged.size()));
            }
            continue;
        }
        if (size - pos < 4) break;  // a trailing partial word carries no command
        const uint32_t code = load32(bytes + pos);
        pos += 4;
        s.unit.regs.code = code;
        const uint32_t dataBytes = commandDataBytes(s, code);
        if (dataBytes == 0) {
            executeCommand(s, code);
            continue;
        }
        const uint32_t cmd = (code >> 24) & 0x7Fu;
        if (s.vif1 && (cmd == vif_cmd::kDirect || cmd == vif_cmd::kDirectHl)) {
            s.memory.directRemaining = dataBytes / 16;
            s.memory.directHl = cmd == vif_cmd::kDirectHl ? 1 : 0;
        }
        if (cmd >= vif_cmd::kUnpackFirst) s.unit.regs.num = unpackNum(code) & 0xFFu;
        d.pendingCode = code;
        d.pendingBytes = dataBytes;
        d.staged.clear();
    }
}

}  // namespace

void vif0ProcessCommands(PS2Memory& memory, const uint8_t* data, size_t size) {
    if (!memory.vu0Micro || !memory.vu0Data) return;
    processCommands(VifSide{memory, memory.vifUnitState.vif0, false, memory.vu0Micro,
                            kVu0MemorySize, memory.vu0Data, kVu0MemorySize},
                    data, size);
}

void vif1ProcessCommands(PS2Memory& memory, const uint8_t* data, size_t size) {
    if (!memory.vu1Micro || !memory.vu1Data) return;
    processCommands(VifSide{memory, memory.vifUnitState.vif1, true, memory.vu1Micro,
                            kVu1MemorySize, memory.vu1Data, kVu1MemorySize},
                    data, size);
    if (memory.gifCollectorLink) memory.gifCollectorLink->flush();
}
