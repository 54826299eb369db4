// The remote control: with GVR_TELECOMANDO a diagnostic thread polls a command file every 10 ms
// and runs each new line (hold a key, read or write guest and IOP memory, screenshots, dumps,
// profiler and black-box reports, the end of the program). The pad path asks whether it runs and
// which keys it holds: a held key code (raylib key codes) counts as down until padReadCount
// reaches its release count.
#pragma once

#include <cstdint>
#include <string>

bool isRemoteControlActive();
bool isRemoteKeyDown(int32_t key);

// The remote control's side: raised when the diagnostic threads start with GVR_TELECOMANDO set,
// never lowered.
void raiseRemoteControlFlag();
// Holds key while padReadCount is below releaseAtRead (a later hold of the key replaces it).
void holdRemoteKey(int32_t key, uint64_t releaseAtRead);

namespace remote_control_detail {

// A line longer than this without a line feed is dropped up to its line feed.
inline constexpr size_t kMaxLineBytes = 4096;

// What the thread keeps between passes over the command file.
struct CommandFileState {
    uint64_t readOffset = 0;
    std::string pending;          // bytes read that are not yet a complete line
    bool discarding = false;      // inside an over-long line, until its line feed
    const char* lastRefusal = nullptr;  // the refusal last reported, so that it is said once
};

// One pass: reads what the file holds beyond the offset and runs every complete line. The file
// is used only when it is a regular file owned by this user and not writable by group or others.
void pollCommandFile(const std::string& path, CommandFileState& state);
// Runs one command line (without its line feed).
void runRemoteLine(const std::string& line);

}  // namespace remote_control_detail
