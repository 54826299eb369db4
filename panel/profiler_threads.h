// The process's own threads and program image as the profiler and the timing report see them:
// thread ids from /proc/self/task, each thread's processor time from its CPU clock, the program
// image's bounds and the loaded modules from the dynamic linker (offsets from the image base are
// what addr2line reads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace diag_threads {

// The threads of this process, in ascending id; empty when the list cannot be read.
std::vector<uint32_t> listProcessThreads();
// Processor time (user plus system) of one thread of this process, in 100-ns units; false when
// the thread is gone.
bool threadCpuTime(uint32_t tid, uint64_t* hundredNanoseconds);
uint32_t currentThreadId();
// Whether the thread blocks the given signal (false when it cannot be told).
bool threadBlocksSignal(uint32_t tid, int signal);
// The thread's name as the system keeps it (at most 15 characters), empty when gone.
std::string threadName(uint32_t tid);

struct ImageBounds {
    uint64_t base = 0;  // the program's load address (its load bias: addr2line reads offsets from it)
    uint64_t end = 0;   // the end of its last loaded segment
};
ImageBounds programImage();

struct ModuleRow {
    std::string name;  // file name without folder
    uint64_t base = 0;
    uint64_t size = 0;
};
// Every loaded object in the dynamic linker's order, the program first.
std::vector<ModuleRow> loadedModules();

}  // namespace diag_threads
