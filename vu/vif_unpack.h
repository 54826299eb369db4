// VIF1 UNPACK: expands packed elements into VU1 data memory under the write cycle, the mask and
// the MODE addition. The generic routine is the reference; thirteen routines specialised by
// format give the same bytes faster. GVR_UNPACKVERIFICA=1 compares the two while running.
#pragma once

#include <cstdint>

struct VifRegisters;

struct VifUnpackParams {
    uint32_t vn = 0;
    uint32_t vl = 0;
    uint8_t useMask = 0;
    uint8_t zeroExtend = 0;
    uint32_t num = 1;
    uint32_t inputCount = 0;
    uint32_t elementSize = 4;
    uint32_t cl = 1;
    uint32_t wl = 1;
    uint32_t addr = 0;
    uint32_t maskRegister = 0;
    uint32_t mode = 0;
    const uint32_t* col = nullptr;
};

inline constexpr uint32_t kVuDataQwords = 1024;

// Fills the record of one UNPACK VIFcode from the VIF registers.
VifUnpackParams makeVifUnpackParams(uint32_t code, const VifRegisters& regs);
// Bytes of input after the VIFcode: inputCount x elementSize rounded up to a multiple of 4.
uint32_t vifUnpackInputBytes(const VifUnpackParams& p);

// data: the input after the VIFcode; vuData: the 16 KB of VU1 data memory; row: the four ROW
// words (MODE 2 writes them).
void vifUnpack(const VifUnpackParams& p, const uint8_t* data, uint8_t* vuData, uint32_t* row);
void vifUnpackGeneric(const VifUnpackParams& p, const uint8_t* data, uint8_t* vuData,
                      uint32_t* row);
// False (nothing written) for the formats without a specialisation.
bool vifUnpackFast(const VifUnpackParams& p, const uint8_t* data, uint8_t* vuData, uint32_t* row);

namespace vif_unpack_detail {
// The fast way the check mode drives; tests replace it to see how differences are handled.
using FastWay = bool (*)(const VifUnpackParams&, const uint8_t*, uint8_t*, uint32_t*);
extern FastWay checkedFastWay;
}  // namespace vif_unpack_detail
