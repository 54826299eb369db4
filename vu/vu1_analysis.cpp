// Analysis of one instruction pair: what each half reads and writes, its unit and latency, its
// waits and hazards, reserved encodings and the flag bits; cached per micro memory generation.
#include <algorithm>
#include <cstring>

#include "runtime/ps2_memory.h"
#include "vu/vu_unit.h"

namespace {
// Register 0 gives an empty mask, so VI0, which is constantly zero, never shows up as read or
// written; register 3 gives 0x0008.
inline uint16_t viBit(uint32_t reg) { return reg & 15 ? static_cast<uint16_t>(1u << (reg & 15)) : 0; }
// Lane masks run from x = 8 down to w = 1: n = 2 selects z, 8 >> 2 = 2.
inline uint8_t lane(uint32_t n) { return static_cast<uint8_t>(8u >> (n & 3)); }
}  // namespace

// Zero means that ext is no EFU operation; analyseVuLower relies on this to tell EFU codes from
// reserved ones. A code added here also falls under its lane rules.
uint32_t vuEfuLatency(uint32_t ext) {
    switch (ext) {
        case 0x70: return 11;  // ESADD
        case 0x71: return 18;  // ERSADD
        case 0x72: return 18;  // ELENG
        case 0x73: return 24;  // ERLENG
        case 0x74: return 54;  // EATANxy
        case 0x75: return 54;  // EATANxz
        case 0x76: return 12;  // ESUM
        case 0x78: return 12;  // ESQRT
        case 0x79: return 18;  // ERSQRT
        case 0x7A: return 12;  // ERCPR
        case 0x7C: return 29;  // ESIN
        case 0x7D: return 54;  // EATAN
        case 0x7E: return 44;  // EEXP
        default: return 0;
    }
}

// Overwrites all of out. Opcodes below 0x3C name their destination in fd; the rest use the fd
// field as part of a longer opcode and write ACC, ft, the clip flag or nothing.
void analyseVuUpper(VuOperandInfo& out, uint32_t w) {
    out = VuOperandInfo{};
    out.unit = kVuUnitFmac;
    out.latency = 4;
    const uint8_t dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31, fd = (w >> 6) & 31;
    const uint32_t op = w & 63, bc = w & 3;
    auto& o = out.operands;
    if (op < 0x3C) {
        if (op >= 0x30) {
            // Reserved encodings keep the FMAC unit and the latency of 4 set above; only the mark
            // is added.
            out.reserved = 1;
        } else if (op < 0x1C) {
            // The low two opcode bits pick the one lane of ft that is broadcast: op 0x0A has bc =
            // 2, so only ft.z is read, whatever dest says.
            o.addRead(fs, dest);
            o.addRead(ft, lane(bc));
            o.setWrite(fd, dest);
            if (op >= 0x08 && op <= 0x0F) out.accReadMask = dest;
        } else if (op < 0x28) {
            o.addRead(fs, dest);
            o.setWrite(fd, dest);
            if (op == 0x21 || op == 0x23 || op == 0x25 || op == 0x27) out.accReadMask = dest;
        } else {
            // OPMSUB crosses lanes: each of x, y, z reads the other two lanes of fs and ft.
            o.addRead(fs, op == 0x2E ? 0xE : dest);
            o.addRead(ft, op == 0x2E ? 0xE : dest);
            o.setWrite(fd, dest);
            if (op == 0x29 || op == 0x2D || op == 0x2E) out.accReadMask = dest;
        }
        return;
    }
    // The fd field supplies the upper five bits and bc the lower two: fd = 7 and bc = 3 give 7 * 4
    // + 3 = 31, the clip test.
    const uint32_t ext = ((w >> 6) & 31) * 4 + bc;
    if (ext <= 15 || (ext >= 24 && ext <= 27)) {
        o.addRead(fs, dest);
        o.addRead(ft, lane(bc));
        out.accWriteMask = dest;
        if (ext >= 8 && ext <= 15) out.accReadMask = dest;
    } else if (ext == 28 || ext == 30 || (ext >= 32 && ext <= 39)) {
        o.addRead(fs, dest);
        out.accWriteMask = dest;
        if (ext == 33 || ext == 35 || ext == 37 || ext == 39) out.accReadMask = dest;
    } else if ((ext >= 40 && ext <= 42) || (ext >= 44 && ext <= 46)) {
        o.addRead(fs, ext == 46 ? 0xE : dest);  // OPMULA crosses lanes as OPMSUB
        o.addRead(ft, ext == 46 ? 0xE : dest);
        out.accWriteMask = dest;
        if (ext == 41 || ext == 45) out.accReadMask = dest;
    } else if ((ext >= 16 && ext <= 23) || ext == 29) {
        // Conversions and ABS have one source, and as fd is taken by the opcode their destination
        // sits in the ft field.
        o.addRead(fs, dest);
        o.setWrite(ft, dest);
    } else if (ext == 31) {
        // The clip test compares x, y and z of fs against w of ft, so its lanes are fixed and dest
        // is ignored.
        o.addRead(fs, 0xE);
        o.addRead(ft, 0x1);
        out.writesClip = 1;
    } else if (ext == 47 || ext == 48) {
        // NOP
    } else {
        out.reserved = 1;
    }
}

void analyseVuLower(VuOperandInfo& out, const VuUnit& unit, uint32_t w) {
    out = VuOperandInfo{};
    // 0x8000033C is the usual lower NOP: it would decode as ext 0x30, a MOVE with an empty dest,
    // and be given a unit and a latency of 4. Returning here leaves the defaults instead.
    if (w == 0 || w == 0x8000033Cu) return;
    const uint32_t op = w >> 25;
    const uint8_t dest = (w >> 21) & 15, ft = (w >> 16) & 31, fs = (w >> 11) & 31;
    const uint32_t it = (w >> 16) & 15, is = (w >> 11) & 15, id = (w >> 6) & 15;
    const uint32_t fsf = (w >> 21) & 3, ftf = (w >> 23) & 3;
    auto& o = out.operands;
    auto set = [&](uint8_t unitKind, uint8_t latency) {
        out.unit = unitKind;
        out.latency = latency;
    };
    switch (op) {
        case 0x00: set(2, 4); out.viReadMask = viBit(is); o.setWrite(ft, dest); return;
        // A store keeps its base register in the it field, since fs holds the data; loads use is
        // for the base.
        case 0x01: set(2, 1); o.addRead(fs, dest); out.viReadMask = viBit(it); return;
        case 0x04: set(2, 4); out.viReadMask = viBit(is); out.viWriteMask = viBit(it); return;
        case 0x05: set(2, 1); out.viReadMask = viBit(is) | viBit(it); return;
        case 0x08:
        case 0x09:
            set(5, 1);
            out.viReadMask = viBit(is);
            out.viWriteMask = viBit(it);
            out.viBypass = 1;
            return;
        case 0x10:
        case 0x12:
        // These clip flag tests have no destination field, so their result goes to VI01.
        case 0x13: set(5, 1); out.viWriteMask = viBit(1); out.readsClip = 1; return;
        case 0x11: set(1, 4); out.writesClip = 1; return;
        case 0x14:
        case 0x16:
        case 0x17: set(5, 1); out.viWriteMask = viBit(it); return;
        case 0x15: set(1, 4); return;
        case 0x18:
        case 0x1A:
        case 0x1B: set(5, 1); out.viReadMask = viBit(is); out.viWriteMask = viBit(it); return;
        case 0x1C: set(5, 1); out.viWriteMask = viBit(it); out.readsClip = 1; return;
        case 0x20: set(6, 0); return;
        // The linking jumps (here and 0x25) differ from the plain ones in writing the return
        // address to it, hence their latency of 1 instead of 0.
        case 0x21: set(6, 1); out.viWriteMask = viBit(it); return;
        case 0x24: set(6, 0); out.viReadMask = viBit(is); return;
        case 0x25: set(6, 1); out.viReadMask = viBit(is); out.viWriteMask = viBit(it); return;
        case 0x28:
        case 0x29: set(6, 0); out.viReadMask = viBit(is) | viBit(it); return;
        case 0x2C:
        case 0x2D:
        case 0x2E:
        case 0x2F: set(6, 0); out.viReadMask = viBit(is); return;
        // Opcode 0x40 keeps its actual operation in the low 11 bits, so it alone goes on to the
        // decoding below the switch.
        case 0x40: break;
        default: out.reserved = 1; return;
    }
    const uint32_t funct = w & 63;
    if (funct == 0x30 || funct == 0x31 || funct == 0x34 || funct == 0x35) {
        set(5, 1);
        out.viReadMask = viBit(is) | viBit(it);
        out.viWriteMask = viBit(id);
        out.viBypass = 1;
        return;
    }
    if (funct == 0x32) {
        set(5, 1);
        // The immediate form writes it, not id, because the id bits are part of its 5-bit
        // immediate.
        out.viReadMask = viBit(is);
        out.viWriteMask = viBit(it);
        out.viBypass = 1;
        return;
    }
    if (funct < 0x3C) {
        out.reserved = 1;
        return;
    }
    const uint32_t ext = ((w >> 6) & 31) * 4 + (w & 3);
    const bool vu1 = unit.index == 1;
    switch (ext) {
        case 0x30: set(1, 4); o.addRead(fs, dest); o.setWrite(ft, dest); return;
        // MR32 moves each lane in from its neighbour, so the lanes read are not those of dest; all
        // four are recorded.
        case 0x31: set(1, 4); o.addRead(fs, 0xF); o.setWrite(ft, dest); return;
        case 0x34:
        case 0x36:
            set(2, 4);
            // Two results with different timing: the loaded lanes take 4 cycles, the stepped
            // address register only 1.
            out.viLatency = 1;
            out.viReadMask = viBit(is);
            o.setWrite(ft, dest);
            out.viWriteMask = viBit(is);
            out.viBypass = 1;
            return;
        case 0x35:
        case 0x37:
            set(2, 1);
            o.addRead(fs, dest);
            out.viReadMask = viBit(it);
            out.viWriteMask = viBit(it);
            out.viBypass = 1;
            return;
        // The divider works on single lanes chosen by fsf and ftf: fsf = 1 reads only fs.y, mask
        // 4.
        case 0x38: set(3, 7); o.addRead(fs, lane(fsf)); o.addRead(ft, lane(ftf)); return;
        case 0x39: set(3, 7); o.addRead(ft, lane(ftf)); return;
        case 0x3A: set(3, 13); o.addRead(fs, lane(fsf)); o.addRead(ft, lane(ftf)); return;
        case 0x3B: set(3, 0); out.waitQ = 1; return;
        case 0x3C: set(5, 1); o.addRead(fs, lane(fsf)); out.viWriteMask = viBit(it); out.viBypass = 1; return;
        case 0x3D: set(1, 4); out.viReadMask = viBit(is); o.setWrite(ft, dest); return;
        case 0x3E: set(2, 4); out.viReadMask = viBit(is); out.viWriteMask = viBit(it); return;
        case 0x3F: set(2, 1); out.viReadMask = viBit(is) | viBit(it); return;
        case 0x40:
        case 0x41: set(1, 4); o.setWrite(ft, dest); return;
        case 0x42:
        case 0x43: set(5, 1); o.addRead(fs, lane(fsf)); return;
        case 0x64:
            set(1, 4);
            o.setWrite(ft, dest);
            // Operations that use P, the EFU or XGKICK exist on VU1 alone. On the other unit they
            // are marked reserved, but their operands stay recorded.
            if (!vu1) out.reserved = 1;
            return;
        case 0x68:
        case 0x69: set(5, 1); out.viWriteMask = viBit(it); return;
        case 0x6C:
            set(7, 2);
            out.viReadMask = viBit(is);
            if (!vu1) out.reserved = 1;
            return;
        case 0x7B:
            set(4, 0);
            out.waitP = 1;
            if (!vu1) out.reserved = 1;
            return;
        default: break;
    }
    if (const uint32_t latency = vuEfuLatency(ext)) {
        set(4, static_cast<uint8_t>(latency));
        // Up to 0x73 the input is x, y, z; 0x74 takes x and y (8 + 4 = 0xC), 0x75 x and z (8 + 2 =
        // 0xA), 0x76 all four lanes, and the remaining codes one lane chosen by fsf.
        if (ext <= 0x73) o.addRead(fs, 0xE);
        else if (ext == 0x74) o.addRead(fs, 0xC);
        else if (ext == 0x75) o.addRead(fs, 0xA);
        else if (ext == 0x76) o.addRead(fs, 0xF);
        else o.addRead(fs, lane(fsf));
        if (!vu1) out.reserved = 1;
        return;
    }
    out.reserved = 1;
}

// Reads eight bytes at byteOffset, lower word first, without checking a limit: the caller must
// keep byteOffset + 8 within the micro memory.
void decodeVuInstructionPair(VuDecodedInstruction& out, const VuUnit& unit, const uint8_t* micro,
                             uint32_t byteOffset) {
    out = VuDecodedInstruction{};
    std::memcpy(&out.lowerWord, micro + byteOffset, 4);
    std::memcpy(&out.upperWord, micro + byteOffset + 4, 4);
    const uint32_t u = out.upperWord;
    out.iBit = (u >> 31) & 1;
    out.eBit = (u >> 30) & 1;
    out.mBit = (u >> 29) & 1;
    out.dBit = (u >> 28) & 1;
    out.tBit = (u >> 27) & 1;
    analyseVuUpper(out.upper, u);
    if (!out.iBit) analyseVuLower(out.lower, unit, out.lowerWord);
    const uint8_t x = out.upper.operands.writeReg;
    if (x == 0) return;
    const bool lowerWrites = out.lower.operands.writeMask != 0 && out.lower.operands.writeReg == x;
    // hazardReg is set when the lower half reads or writes the upper half's destination,
    // sharedDestReg only when both halves write it. Both stay at their defaults if the upper half
    // writes no register or VF0.
    if (out.lower.operands.readLanes(x) != 0) {
        out.hazardReg = x;
        if (lowerWrites) out.sharedDestReg = x;
    } else if (lowerWrites) {
        out.hazardReg = x;
        out.sharedDestReg = x;
    }
}

// Decodes the whole micro memory at once and stores the key that fetchVuInstruction checks. The
// generation must have been read before decoding starts: a write during the loop then leaves an
// older number here, and the next fetch refills.
void fillVuDecodeCache(VuUnit& unit, const uint8_t* micro, uint32_t microSize, PS2Memory* memory,
                       uint64_t generation) {
    const uint32_t entries = std::min<uint32_t>(microSize / 8, kVuDecodeCacheEntries);
    for (uint32_t n = 0; n < entries; ++n) decodeVuInstructionPair(unit.decodeCache[n], unit, micro, n * 8);
    unit.cacheMicro = micro;
    unit.cacheMemory = memory;
    unit.cacheMicroSize = microSize;
    unit.cacheGeneration = generation;
    unit.cacheValid = 1;
}

// Only the unit's own micro memory is cached, because the write counter covers nothing else; any
// other memory, a null one or a pc that is not a multiple of 8 is decoded afresh.
void fetchVuInstruction(VuDecodedInstruction& out, VuUnit& unit, const uint8_t* micro,
                        uint32_t microSize, PS2Memory* memory, uint32_t pc) {
    if ((pc & 7) != 0 || memory == nullptr) return decodeVuInstructionPair(out, unit, micro, pc);
    const uint8_t* own = unit.index == 0 ? memory->vu0Micro : unit.index == 1 ? memory->vu1Micro : nullptr;
    if (own == nullptr || own != micro) return decodeVuInstructionPair(out, unit, micro, pc);
    const uint64_t generation =
        (unit.index == 0 ? memory->vu0MicroWriteCount : memory->vu1MicroWriteCount).load(std::memory_order_acquire);
    if (!unit.cacheValid || unit.cacheMicro != micro || unit.cacheMemory != memory ||
        unit.cacheMicroSize != microSize || unit.cacheGeneration != generation)
        fillVuDecodeCache(unit, micro, microSize, memory, generation);
    // 16376 is the last offset where a pair fits in 16 KB (16376 + 8 = 16384). A pc beyond the
    // cached entries falls through to direct decoding.
    if (pc < 16377 && pc / 8 < std::min<uint32_t>(microSize / 8, kVuDecodeCacheEntries)) {
        out = unit.decodeCache[pc / 8];
        return;
    }
    decodeVuInstructionPair(out, unit, micro, pc);
}
