// PS2Runtime::initialize: the window size of the widescreen modes, the core wiring, and the
// audio start-up lines.
#include <gtest/gtest.h>

#include <string>

#include "capture_fd.h"
#include "host/raylib.h"
#include "runtime/ps2_runtime.h"
#include "tests/support/child_process.h"
#include "tests/support/host_folder.h"

namespace {

std::string initializeAndDescribe() {
    const gvr_test::ScopedHostFolder folder;  // the memory cards the start-up opens: its own
    PS2Runtime* runtime = new PS2Runtime();
    std::string out;
    bool ok = false;
    out = captureFd(1, [&] { ok = runtime->initialize("Valdoria"); });
    if (!ok) return "failed";
    std::string text = std::to_string(GetScreenWidth()) + "x" + std::to_string(GetScreenHeight());
    // The wiring happened once: the same buffers again change nothing.
    uint8_t* rdram = runtime->boundRdram;
    text += runtime->syncCoreSubsystems() && rdram == runtime->memory.getRDRAM() &&
                    runtime->memory.gifCollectorLink == &runtime->gifCollector &&
                    runtime->memory.vsyncHook && runtime->memory.vu1Start && runtime->memory.vu1Continue
                ? " wired"
                : " not wired";
    if (out.find("[gvr] audio: flusso a 48 kHz acceso\n") != std::string::npos) text += " audio";
    if (out.find("[gvr] audio: nessun dispositivo\n") != std::string::npos) text += " no-device";
    return text;
}

TEST(RuntimeInitialize, WindowWidthFollowsTheWidescreenMode) {
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "640x448"}, {"0", "640x448"}, {"4", "640x448"},
        {"1", "796x448"},     {"2", "1061x448"}, {"3", "1592x448"},
    };
    for (const auto& [mode, size] : cases) {
        SCOPED_TRACE(mode ? mode : "(unset)");
        const auto r = testing_support::runInChild(
            {{"SDL_VIDEODRIVER", "dummy"}, {"GVR_MUTO", "1"}, {"GVR_WIDESCREEN", mode}}, initializeAndDescribe);
        EXPECT_EQ(r.output, std::string(size) + " wired");
    }
}

TEST(RuntimeInitialize, TheAudioStreamStartsUnlessMuted) {
    auto r = testing_support::runInChild(
        {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_MUTO", nullptr}}, initializeAndDescribe);
    EXPECT_EQ(r.output, "640x448 wired audio");
    // Presence alone mutes, also "0": no device and no audio line.
    r = testing_support::runInChild(
        {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"GVR_MUTO", "0"}}, initializeAndDescribe);
    EXPECT_EQ(r.output, "640x448 wired");
}

}  // namespace
