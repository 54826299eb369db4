// Drawing diagnostics: the F3 dump of every primitive of the next four frames, the state-run
// dump of one chosen vblank (GVR_GSDUMP) and the class statistics (GVR_GSCLASSI).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "gs/gs_records.h"

extern std::atomic<uint8_t> frameDumpRequested;
extern std::atomic<uint8_t> frameDumpOpen;
// Set while the GVR_GSDUMP window is open, so that the per-primitive checks cost one load.
extern std::atomic<uint8_t> stateRunOpen;

// F3: the next vblank opens "<GVR_FOTO or gstutti>_gs<n>.txt" for four frames.
void requestGsFrameDump();
// The vblank bookkeeping of the three diagnostics (the frame dump, the state-run window and the
// class report every 256 vblanks).
void gsDiagnosticsVSync();
// The same in two halves, for the banded back end: the dumps on the thread that feeds the GS, the
// class report in the epilogue of the batch that a vblank closes.
void gsDumpsVSync();
void gsClassVSync();
// While one is alive, the calling thread writes no dump line, no marker and no class statistics:
// the banded back end writes its own and mutes the CPU back end it re-enters.
struct GsDiagnosticsMute {
    GsDiagnosticsMute();
    ~GsDiagnosticsMute();
    GsDiagnosticsMute(const GsDiagnosticsMute&) = delete;
    GsDiagnosticsMute& operator=(const GsDiagnosticsMute&) = delete;
};
// One "P" line per primitive while the dump file is open; "A" first for an assembled primitive
// that got no drawing kick.
void writePrimitiveLine(const PrimitiveRecord& record);
inline void dumpPrimitiveLine(const PrimitiveRecord& record) {
    if (frameDumpOpen.load(std::memory_order_relaxed) != 0) writePrimitiveLine(record);
}
void dumpAssembledPrimitive(const PrimitiveRecord& record);
// State runs and their markers while the GVR_GSDUMP window is open.
bool stateRunDumping();
inline bool gsDumpActive() { return stateRunOpen.load(std::memory_order_relaxed) != 0 && stateRunDumping(); }
void dumpStateRun(const PrimitiveRecord& record, char letter);
void dumpMarker(const char* name, uint32_t first, uint32_t second);
// Class statistics of one drawn primitive (worker index 0..7).
bool gsClassStatisticsOn();
uint32_t gsClassKey(const DrawState& state, uint8_t feedbackCopy);
void noteClassStatistics(uint32_t worker, uint32_t key, uint64_t pixels, uint64_t cycles);
// Batch statistics of one epilogue: its used bands, the producer's primitive number at its close
// and how long its closing command took.
void noteBatchStatistics(uint32_t usedBands, uint32_t primitiveCounterAtClose, uint64_t closeMicros);
// The file name the next F3 dump takes (tests).
std::string gsFrameDumpName(uint64_t counter);
// The processor's time-stamp counter (the class statistics' cycles).
uint64_t gsCycleCounter();
