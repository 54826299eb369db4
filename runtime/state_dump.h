// The state dump (guest threads, semaphores, graphics traffic, GS display registers, IOP
// status) and the run-time-limit thread that ends the process with exit code 3.
#pragma once

#include <atomic>
#include <cstdint>

class PS2Runtime;

// The one runtime, published by main once it is built; the dump does nothing while it is null.
extern std::atomic<PS2Runtime*> runtimeInstance;

// Publishes the runtime for the dumps (sequentially consistent exchange).
void publishRuntimeInstance(PS2Runtime* runtime);
// Withdraws it before the runtime is destroyed; returns once no dump uses it any more.
void withdrawRuntimeInstance();

// Writes the dump on standard output; seconds only labels the header (-1 at the normal end).
void dumpRuntimeState(int32_t seconds);

// Body of the detached run-time-limit thread: dumps every ten seconds, then the final reports,
// and ends the process with _Exit(3) once limit seconds have passed.
[[noreturn]] void runTimeLimitThread(int32_t limit);

// The state and wait-kind names of the dump's thread lines ("?" outside the tables).
const char* dumpThreadStateName(uint8_t state);
const char* dumpWaitKindName(uint8_t kind);
