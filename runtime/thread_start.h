// What every thread the program starts does first, whatever library starts it: the preparation
// that the diagnostics register (the black box's alternate signal stack, so that the thread's
// own stack overflow is reported too), and blocking the signals that one thread of the program
// waits for. Cheap after the first call on a thread.
#pragma once

#include <signal.h>

// Prepares the calling thread; does nothing while no preparation and no signal set is registered.
void prepareHostThread();
// Registers the preparation (null withdraws it).
void setHostThreadPreparation(void (*prepare)());
// Registers the signals that every prepared thread keeps blocked, so that they reach only the
// thread that waits for them (null withdraws the set; threads already prepared keep theirs).
void setHostThreadBlockedSignals(const sigset_t* signals);
