// The black box: keeps the last pictures, the log and notes on scenes, input and disc reads in
// memory, watches for freezes, black screens and slow spells, catches crashes and unexpected
// ends, and writes a dated report folder under "blackbox" when something goes wrong or the user
// asks (F9, the remote control). While it is off every call here does nothing.
#pragma once

#include <cstdint>

class PS2Runtime;

// Decides whether the black box runs (GVR_BLACKBOX; unset follows the settings file) and
// starts it: recorder, log capture of stdout and stderr, threads and crash handlers.
void initBlackBox();
bool isBlackBoxOn();
// The runtime the black box and the engine panel read (null withdraws it).
void setBlackBoxRuntime(PS2Runtime* runtime);
PS2Runtime* blackBoxRuntime();
// Wraps the game's disc-read routine to note each disc read, when the black box is on.
void installBlackBoxLoadHook(PS2Runtime* runtime);
// One presented frame (RGBA pixels, rows of width x 4 bytes), or null, 0, 0 for a frame
// presented without a picture at hand.
void blackBoxCaptureFrame(const uint8_t* rgba, uint32_t width, uint32_t height);
// The user closed the window; the program is closing (exit() is then a normal end).
void blackBoxWindowClosed();
bool wasBlackBoxWindowClosed();
// The first fatal event of the process: notes the text (may be null) and waits for the report
// of the given reason ("fatal", "stopped", ...). Later calls do nothing.
void blackBoxFatal(const char* reason, const char* text);
// Adds one event note (printf format, cut to 159 characters).
void blackBoxNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Asks for a report; dropped while another is pending. images <= 0 means 25.
void requestBlackBoxReport(const char* reason, int32_t images);
// A remote-control line whose first word is "blackbox" or "bbtest".
void blackBoxRemoteCommand(const char* line);
// Whether a recorded line reads as an error (the black box's own "[blackbox]" lines never do).
bool isErrorLogLine(const char* text);
// exit() was called: unless the window was closed or the end is already reported, the report of
// an unasked exit (the program's exit() leaves through its own end, not the exit-time handlers).
void blackBoxExitCalled();
// The process is about to end: no report other than a fatal one starts from now on, and the
// report being written, or a fatal one asked for, is waited for (at most 10 s). Does not wait on
// the report thread itself.
void blackBoxFinishReports();
// Before the process ends at once (_Exit): lets the log capture forward what was printed.
void blackBoxFlushOutput();
// Gives the calling thread an alternate signal stack, so that its stack overflow is reported.
void blackBoxPrepareThread();
