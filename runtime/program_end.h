// The program's immediate ends: every way out that ends the process at once (the window loop's
// end, the time limit, the remote "esci", exit() while the game runs, a fatal report) goes
// through here, so that what must reach a file does before the process goes.
#pragma once

// Commits what the program still holds in memory for the host's files (the memory card's open
// files, whole, as their last close would). Runs once per process; a second caller waits for
// the first one's work (bounded) and returns.
void commitBeforeProgramEnd();

// Ends the process at once with code: commits (above), closes the external renderer, flushes
// stdout and stderr, lets the black box's log capture forward them, and calls _Exit. No static
// object is destroyed, so threads of the runtime still running never meet a destroyed one.
[[noreturn]] void endProgramNow(int code);
