// The diagnostic threads and process settings of the engine panel and diagnostics: the
// sampling profiler, the timing reporter, the RAM write trap, the remote control, and the
// thread priority that the main thread and the game thread take.
#pragma once

class PS2Runtime;

// With GVR_PROFILO starts the sampling profiler; with only GVR_TEMPI its timing-only mode.
void startProfiler();
// With GVR_PROFILO writes the profiler's report to logs/profile-last.txt.
void writeProfileReport();
// Stores the runtime and starts the diagnostic threads whose variables are set.
void startDebugThreads(PS2Runtime* runtime);
// The calling thread runs at above-normal priority where the system allows it.
void raiseThreadPriority();
