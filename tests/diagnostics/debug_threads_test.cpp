// The diagnostic threads' start: GVR_TRAPPOLA's arguments, and which threads each variable starts.
#include <thread>

#include "panel/diagnostics.h"
#include "panel/profiler_threads.h"
#include "panel/remote_control.h"
#include "tests/diagnostics/diag_fixture.h"

namespace {

using namespace diag_test;

// "%lx,%d": scanning stops at the first field that does not match; the rest keep 0 and 20.
TEST(DebugThreads, TrapArgumentsAreAnOffsetAndADelay) {
    struct Case {
        const char* text;
        uint64_t offset;
        int32_t delay;
    };
    const Case cases[] = {
        {"1a2b", 0x1A2B, 20},
        {"1a2b,0", 0x1A2B, 0},
        {"0x100,5", 0x100, 5},
        {"100,0 ", 0x100, 0},
        {",5", 0, 20},
        {"zzz", 0, 20},
        {"", 0, 20},
        {"1a2b,x", 0x1A2B, 20},
        {"1a2b;5", 0x1A2B, 20},
        {"1a2b,5s", 0x1A2B, 5},
        {"123456789", 0x123456789ull, 20},  // kept whole, so the arming refuses it
    };
    for (const Case& c : cases) {
        const RamTrapArguments a = parseRamTrapArguments(c.text);
        EXPECT_EQ(a.offset, c.offset) << c.text;
        EXPECT_EQ(a.delaySeconds, c.delay) << c.text;
    }
}

TEST(DebugThreads, EachVariableStartsItsThread) {
    TempDir dir;
    struct Case {
        std::map<std::string, std::string> env;
        int threads;
        bool remote;
    };
    const Case cases[] = {
        {{}, 0, false},
        {{{"GVR_TELECOMANDO", (dir.path / "non-ancora").string()}}, 1, true},
        {{{"GVR_TRAPPOLA", "zz,3"}}, 1, false},  // no error: the defaults, and nothing said
        {{{"GVR_TEMPI", "1"}, {"GVR_TRAPPOLA", "100"}, {"GVR_TELECOMANDO", "x"}}, 3, true},
    };
    for (const Case& c : cases) {
        const ChildResult child = inChild(c.env, [] {
            const size_t before = diag_threads::listProcessThreads().size();
            static int runtimeStandIn = 0;
            startDebugThreads(reinterpret_cast<PS2Runtime*>(&runtimeStandIn));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::printf("threads %zu remote %d runtime %d\n", diag_threads::listProcessThreads().size() - before,
                        isRemoteControlActive() ? 1 : 0,
                        debugRuntime.load() == reinterpret_cast<PS2Runtime*>(&runtimeStandIn) ? 1 : 0);
            std::fflush(stdout);
            std::_Exit(0);  // the threads hold a stand-in runtime: nothing may run after this
            return 0;
        });
        ASSERT_EQ(child.status, 0) << child.out;
        char line[64];
        std::snprintf(line, sizeof line, "threads %d remote %d runtime 1\n", c.threads, c.remote ? 1 : 0);
        EXPECT_NE(child.out.find(line), std::string::npos) << child.out;
        EXPECT_EQ(child.out.find("[trappola]"), std::string::npos) << child.out;
    }
}

}  // namespace
