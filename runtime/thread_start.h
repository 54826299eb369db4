// What every thread the program starts does first, whatever library starts it: the preparation
// that the diagnostics register (the black box's alternate signal stack, so that the thread's
// own stack overflow is reported too). Cheap after the first call on a thread.
#pragma once

// Prepares the calling thread; does nothing while no preparation is registered.
void prepareHostThread();
// Registers the preparation (null withdraws it).
void setHostThreadPreparation(void (*prepare)());
