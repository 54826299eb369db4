// Private parts of the fast VU1 engine shared by its handler and translator files.
#pragma once

#include "vu/vu1_fast.h"
#include "vu/vu_detail.h"

namespace vu1_fast_detail {

// Destination of FMAC records whose only lasting effect is their MAC flag.
extern float fastVuScratchVf[4];

FastVuHandler selectFmacHandler(uint32_t kind, uint32_t mode, bool toAcc);  // kind 0 add .. 4 msub; mode 0-3 bc, 4 ft, 5 Q, 6 I
FastVuHandler selectMinMaxHandler(bool max, uint32_t mode);
FastVuHandler selectItofHandler(uint32_t scale);
FastVuHandler selectFtoiHandler(uint32_t scale);

// Fills program.fused from program.records (see vu1_fast_fused.cpp).
void buildFusedForm(FastVuProgram& program, VuUnit& unit);

struct Handlers {
    FastVuHandler opmula, opmsub, abs, clip;
    FastVuHandler lq, sq, lqi, lqd, sqi, sqd, ilw, ilwr, isw, iswr;
    FastVuHandler iaddi, iadd, isub, iand, ior;
    FastVuHandler fceq, fcand, fcor, fcget, fmeq, fmand, fmor;
    FastVuHandler move, mr32, mtir, mfir, xtop, xitop, xgkick, div, sqrt, rsqrt;
    FastVuHandler addBlockCycles, ibeq, ibne, ibltz, ibgtz, iblez, ibgez, jrTarget, link;
    FastVuHandler jump, branchIfTaken, jumpIndirect, end, backupVi, loadI, saveVf, swapVf, restoreVf;
    FastVuHandler publishMac, publishClip, publishQ;
};
extern const Handlers kHandlers;

}  // namespace vu1_fast_detail
