// The ends a terminal asks for: SIGINT (Ctrl+C), SIGTERM and SIGHUP end the program as closing
// its window does, through the one end path (open card files committed, output drained), with
// the line "[gvr] ended by SIG..." and the exit code 128 + the signal's number. A signal that the
// program was started with ignored (nohup, a shell's background command) stays ignored.
#pragma once

// Blocks the three signals in the calling thread and in every thread prepared after it, and
// starts the thread that waits for them. Called by main before any other thread starts, so
// that every thread inherits the blocked set.
void startEndSignalWatch();
