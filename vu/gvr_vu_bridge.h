// The VU1 engine choice at start-up (GVR_VU1) and the bridge to the external VU1 library
// gvr-vu.so: processor test, loading by full path beside the executable, the 27 exports, the
// execute and micro-written hooks, the budgeted run and the XGKICK callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PS2Memory;

// The 27 entry points of the library, in binding order.
struct GvrvuExports {
    int (*version)();
    int (*init)(int, int, int, int, void (*)(void*, const uint8_t*, uint32_t), void*, char*, int);
    void (*shutdown)();
    void (*bindVu1Thread)();
    void (*reset)();
    void (*setJit)(int);
    void (*setClamp)(int);
    uint8_t* (*codeMem)();
    uint8_t* (*dataMem)();
    void (*microWritten)(uint32_t, uint32_t);
    void (*writeMicro)(uint32_t, const uint8_t*, uint32_t);
    void (*setTop)(uint32_t, uint32_t);
    void (*setFbrst)(uint32_t);
    uint32_t (*execute)(uint32_t, uint32_t);
    uint32_t (*continueRun)(uint32_t);
    int (*running)();
    int (*takeInterrupt)();
    uint32_t (*vpuStat)();
    uint64_t (*cycles)();
    uint64_t (*xgkickCount)();
    uint64_t (*cacheResets)();
    uint32_t (*getVi)(int);
    void (*setVi)(int, uint32_t);
    void (*getVf)(int, float*);
    void (*setVf)(int, const float*);
    void (*getAcc)(float*);
    void (*setAcc)(const float*);
};
inline constexpr int kGvrvuExportCount = 27;
extern const char* const kGvrvuExportNames[kGvrvuExportCount];

// The processor's answers, read through a seam so tests can give their own.
struct CpuidSeam {
    // leaf, sub-leaf -> eax, ebx, ecx, edx
    void (*cpuid)(uint32_t leaf, uint32_t subleaf, uint32_t out[4]);
    uint64_t (*xgetbv0)();
};
void setCpuidSeamForTest(const CpuidSeam* seam);  // null: the real processor
struct Vu1ProcessorCheck {
    bool all = false;
    bool sse41 = false;  // what the own fast engine needs
    std::string line;    // "AVX yes, AVX2 yes, ..."
};
Vu1ProcessorCheck checkVu1Processor();

// The folder searched for gvr-vu.so; empty: the executable's folder (tests set their own).
void setVu1LibraryFolderForTest(const std::string& folder);

// Makes the start-up choice; called once from main before the runtime initialises guest memory.
void selectVu1Engine(PS2Memory& memory);

// The hooks of the library choice.
uint32_t gvrvuExecute(uint32_t start, uint32_t top, uint32_t itop, uint32_t fbrst, uint64_t generation);
void gvrvuMicroWritten(uint32_t byteOffset, uint32_t byteCount, uint64_t generation);
uint32_t gvrvuRunBudgeted(uint32_t start);
void gvrvuXgkickCallback(void* context, const uint8_t* packet, uint32_t size);

// The bound library (null before a successful start) and the comparison interval.
const GvrvuExports* gvrvuLibrary();
extern uint32_t vu1CompareInterval;
// While set on a thread, the library's packets go into this list instead of the GIF.
extern thread_local std::vector<std::vector<uint8_t>>* gvrvuPacketCapture;

// Forgets the choice and the library (tests).
void resetVu1EngineChoiceForTest();
