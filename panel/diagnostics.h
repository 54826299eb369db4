// The diagnostic threads and the thread helpers of the engine: the sampling profiler, the
// timing report, the RAM write trap and the remote control, each started only when its
// environment variable is present, and the priority helpers the runtime's threads call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class PS2Runtime;

// The runtime the diagnostic threads read, published by startDebugThreads before any of them
// starts; a failed start withdraws it (null) before destroying the runtime.
extern std::atomic<PS2Runtime*> debugRuntime;

// GVR_PROFILO: samples every thread and writes the report on request; GVR_TEMPI alone: the
// timing-only mode, whose report is rewritten every ten seconds to logs/profile-last.txt.
void startProfiler();
// Writes the profile report to the file named by GVR_PROFILO; nothing without it.
void writeProfileReport();
void writeProfileFile(const char* path);
// Forgets the samples gathered so far.
void resetProfileSamples();

// Publishes the runtime, then starts the timing report (GVR_TEMPI), the RAM write trap
// (GVR_TRAPPOLA, "offset[,seconds]") and the remote control (GVR_TELECOMANDO, the command file).
void startDebugThreads(PS2Runtime* runtime);

// The calling thread runs above normal priority where the system allows it (a lower nice value);
// answers 1 when that was applied, 0 when it was refused.
int32_t raiseThreadPriority();
// The system has no per-thread ideal processor (only hard affinity, which would pin the thread):
// nothing changes, and the answer is the failure value, all bits set.
uint32_t setThreadIdealProcessor(uint32_t processor);

// GVR_TRAPPOLA's value: a hexadecimal offset into guest RAM, then optionally a comma and a delay
// in whole seconds. A text that does not parse is no error: fields not read keep the defaults 0
// and 20.
struct RamTrapArguments {
    uint64_t offset = 0;
    int32_t delaySeconds = 20;
};
RamTrapArguments parseRamTrapArguments(const char* text);

// Thread bodies started by startDebugThreads.
void timingReportThread(std::atomic<PS2Runtime*>* runtimeSlot);
void ramTrapThread(uint64_t offset, int32_t delaySeconds);
void remoteControlThread(std::string path);
