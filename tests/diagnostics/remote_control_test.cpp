// The remote control: its command lines against a runtime with guest and IOP RAM and a pad
// counter moved by hand, and the command file's poller (growth, unfinished lines, refusals).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "gs/gs_diagnostics.h"
#include "input/pad.h"
#include "panel/diagnostics.h"
#include "panel/remote_control.h"
#include "runtime/ps2_runtime.h"
#include "runtime/window_loop.h"
#include "tests/diagnostics/diag_fixture.h"
#include "tests/program/capture_fd.h"

namespace {

using namespace diag_test;
using remote_control_detail::runRemoteLine;

// Each aligned word holds a value derived from its own offset, so a read at the wrong address
// shows up: offset 0x100000 gives 0x5a100000 and 0x1FFFFF0 gives 0x5bfffff0.
uint32_t ramPattern(uint32_t offset) { return 0x5A000000u ^ offset; }
// The offsets used lie below 0x200000, so the OR loses no bits, and the top digit differs from
// that of ramPattern: a command that read the wrong memory would fail the comparison.
uint32_t iopPattern(uint32_t offset) { return 0x10000000u | offset; }

// One runtime for the file, published as the diagnostics' runtime, with recognisable words in
// guest RAM and at the places of IOP RAM that the cases read.
PS2Runtime& testRuntime() {
    // Built on the first call and kept until the process ends, so words written by one test stay
    // for the next. The poke cases overwrite 0x1FFFFFC, which the peek cases expect to hold its
    // pattern: the peek test has to come first.
    static PS2Runtime* runtime = [] {
        auto* r = new PS2Runtime();
        if (!r->memory.initialize()) return r;
        uint8_t* ram = r->memory.getRDRAM();
        for (uint32_t o = 0; o < 0x2000000; o += 4) {
            const uint32_t v = ramPattern(o);
            std::memcpy(ram + o, &v, 4);
        }
        // Two blocks of 64 words: one at 0x1000, one that ends exactly at 0x200000.
        for (uint32_t base : {0x1000u, 0x1FFF00u})
            for (uint32_t o = base; o < base + 256; o += 4) {
                const uint32_t v = iopPattern(o);
                r->writeIop(o, &v, 4);
            }
        return r;
    }();
    // Done on each call, not just the first, so a test that starts with testRuntime() has this
    // runtime published whatever was stored before.
    debugRuntime.store(runtime);
    return *runtime;
}

uint32_t ramWord(uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, testRuntime().memory.getRDRAM() + offset, 4);
    return v;
}

// Builds the expected text from the pattern functions, not from memory, so a wrong read can't
// confirm itself. The caller passes the aligned offset: for "peek 100002" the header keeps
// 00100002 while the word comes from 0x100000.
std::string words(uint32_t first, int count, uint32_t (*pattern)(uint32_t)) {
    std::string text;
    char word[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(word, sizeof word, " %08x", pattern(first + 4u * static_cast<uint32_t>(i)));
        text += word;
    }
    return text;
}

std::string run(const std::string& line) {
    return captureFd(1, [&] { runRemoteLine(line); });
}

TEST(RemoteControlLines, PeekAndIpeekPrintWhatLiesInsideTheirMemory) {
    testRuntime();
    struct Case {
        const char* line;
        std::string expected;
    };
    // Counts are hexadecimal. At 1FFFFF0 only 16 bytes remain, so FF words are cut to 4, and a
    // count of 1000 is cut to 64. A count of 0 still prints the header. The ipeek header shows the
    // address as typed, a0001000, though the words come from 0x1000.
    const Case cases[] = {
        {"peek 100000 10", "[peek] 00100000:" + words(0x100000, 16, ramPattern) + "\n"},  // hexadecimal count
        {"peek 100002", "[peek] 00100002:" + words(0x100000, 1, ramPattern) + "\n"},
        {"peek 1FFFFF0 FF", "[peek] 01fffff0:" + words(0x1FFFFF0, 4, ramPattern) + "\n"},
        {"peek 1FFFFFC", "[peek] 01fffffc:" + words(0x1FFFFFC, 1, ramPattern) + "\n"},
        {"peek 1FFFFFD", ""},
        {"peek 80100000", ""},
        {"peek 40 0", "[peek] 00000040:\n"},
        {"peek 0 1000", "[peek] 00000000:" + words(0, 64, ramPattern) + "\n"},
        {"peek zz 2", "[peek] 00000000:" + words(0, 1, ramPattern) + "\n"},  // scanning stops at zz
        {"peek 100000\r", "[peek] 00100000:" + words(0x100000, 1, ramPattern) + "\n"},
        {"ipeek 1FFF00 40", "[ipeek] 001fff00:" + words(0x1FFF00, 64, iopPattern) + "\n"},
        {"ipeek 1FFF04", ""},
        {"ipeek A0001000 4", "[ipeek] a0001000:" + words(0x1000, 4, iopPattern) + "\n"},
        {"peek", ""},
        {"ipeek", ""},
        {"k", ""},
        {"", ""},
        {"   \r", ""},
        {"nonsense 1 2", ""},
        {"PEEK 0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.expected) << "line \"" << c.line << "\"";
}

TEST(RemoteControlLines, PokeAndOr32WriteTheAlignedWord) {
    testRuntime();
    struct Case {
        const char* line;
        uint32_t offset;
        uint32_t expected;
    };
    // A missing value means 1, and 200006 is rounded down to 200004. For or32 the old word
    // 0x5a200008 becomes 0x5a200088. The last case relies on the one before it: ABCD must still be
    // there after the refused poke.
    const Case cases[] = {
        {"poke 200000", 0x200000, 1},
        {"poke 200006 10", 0x200004, 0x10},
        {"or32 200008 80", 0x200008, ramPattern(0x200008) | 0x80},
        {"poke 1FFFFFC ABCD", 0x1FFFFFC, 0xABCD},
        {"poke 1FFFFFD 7", 0x1FFFFFC, 0xABCD},  // at the end of RAM: nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), "") << c.line;
        EXPECT_EQ(ramWord(c.offset), c.expected) << c.line;
    }
}

TEST(RemoteControlLines, KeysAreHeldForPadReadsAtTwentyMilliseconds) {
    struct Case {
        const char* line;
        std::string message;
        int32_t key;
        uint64_t heldReads;
    };
    // The hold is the time divided by 20 ms, rounded down, with a minimum of one read: 59 ms gives
    // 2, while 10 and -5 both give 1. Without a time the hold is 400 ms, so 20 reads.
    const Case cases[] = {
        {"k su", "[gvr] telecomando: tasto su 400 ms\n", 265, 20},
        {"k giu 10", "[gvr] telecomando: tasto giu 10 ms\n", 264, 1},
        {"k sx 59", "[gvr] telecomando: tasto sx 59 ms\n", 263, 2},
        {"k invio -5", "[gvr] telecomando: tasto invio -5 ms\n", 257, 1},
        {"k o 1000", "[gvr] telecomando: tasto o 1000 ms\n", 79, 50},
        {"k SU", "[gvr] telecomando: tasto SU 400 ms SCONOSCIUTO\n", 0, 0},
        {"k f1 100", "[gvr] telecomando: tasto f1 100 ms SCONOSCIUTO\n", 0, 0},
    };
    for (const Case& c : cases) {
        padReadCount.store(5000);
        EXPECT_EQ(run(c.line), c.message);
        // Key 0 marks a name the command doesn't know; there is no code to query, so the message
        // is the whole check.
        if (c.key == 0) continue;
        // The hold is counted in pad reads, not clock time, so moving the counter is enough:
        // pressed at 5000 for 20 reads, the key is down at 5019 and up at 5020.
        padReadCount.store(5000 + c.heldReads - 1);
        EXPECT_TRUE(isRemoteKeyDown(c.key)) << c.line;
        padReadCount.store(5000 + c.heldReads);
        EXPECT_FALSE(isRemoteKeyDown(c.key)) << c.line;
    }
    // A second press replaces the hold: 1000 ms, then 20 ms before the next read.
    padReadCount.store(9000);
    run("k e 1000");
    run("k e 20");
    EXPECT_TRUE(isRemoteKeyDown(69));
    padReadCount.store(9001);
    EXPECT_FALSE(isRemoteKeyDown(69));
    EXPECT_FALSE(isRemoteKeyDown(75)) << "never pressed";
    EXPECT_FALSE(isRemoteKeyDown(4096)) << "a mouse button";
}

TEST(RemoteControlLines, RequestFlagsTakeFurtherWords) {
    // These flags are globals shared with the rest of the process, so they are cleared before the
    // commands and again after the checks.
    screenshotRequested.store(false);
    frameDumpRequested.store(0);
    EXPECT_EQ(run("foto adesso per favore"), "");
    EXPECT_EQ(run("gstutti"), "");
    EXPECT_TRUE(screenshotRequested.load());
    EXPECT_EQ(frameDumpRequested.load(), 1);
    screenshotRequested.store(false);
    frameDumpRequested.store(0);
}

TEST(RemoteControlLines, EsciEndsTheProcessWithCodeZero) {
    const ChildResult child = inChild({}, [] {
        runRemoteLine("esci subito");
        // Reached only if the command failed to end the process; 5 then tells that apart from the
        // expected 0.
        return 5;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "[gvr] telecomando: esci\n");
}

struct CommandFile {
    TempDir dir;
    // Initialised from dir, so dir must stay declared before it.
    std::string path = (dir.path / "comandi.txt").string();
    remote_control_detail::CommandFileState state;
    void append(const std::string& text, mode_t mode = 0600) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    std::string poll() {
        return captureFd(1, [&] { remote_control_detail::pollCommandFile(path, state); });
    }
};

TEST(RemoteControlFile, RunsEachLineOnceWhenItsLineFeedArrives) {
    testRuntime();
    CommandFile f;
    EXPECT_EQ(f.poll(), "") << "no file yet";
    f.append("peek 0\r\npeek 4");
    EXPECT_EQ(f.poll(), "[peek] 00000000:" + words(0, 1, ramPattern) + "\n");
    EXPECT_EQ(f.poll(), "") << "the unfinished line waits";
    f.append("\n");
    EXPECT_EQ(f.poll(), "[peek] 00000004:" + words(4, 1, ramPattern) + "\n");
    EXPECT_EQ(f.poll(), "") << "nothing runs twice";
    // A shorter file in its place is not read again below the offset.
    std::filesystem::remove(f.path);
    // Lengths matter from here on. The first file left the offset at 15 bytes; this one has 7, the
    // next append makes it 15, and the last makes it 23, so only the final 8 bytes are read and
    // run.
    f.append("peek 8\n");
    EXPECT_EQ(f.poll(), "");
    f.append("peek 10\n");  // now as long as the offset: still nothing new
    EXPECT_EQ(f.poll(), "");
    f.append("peek 14\n");
    EXPECT_EQ(f.poll(), "[peek] 00000014:" + words(0x14, 1, ramPattern) + "\n");
}

TEST(RemoteControlFile, AnOverlongLineIsDroppedUpToItsLineFeed) {
    testRuntime();
    CommandFile f;
    f.append("peek " + std::string(20000, '1'));
    const std::string said = f.poll();
    EXPECT_NE(said.find("ignorata"), std::string::npos) << said;
    EXPECT_LE(f.state.pending.size(), remote_control_detail::kMaxLineBytes);
    f.append(std::string(9000, '2'));
    EXPECT_EQ(f.poll(), "") << "said once per line";
    // The first line feed ends the line being dropped, whose digits came in three appends; the
    // command after it must run normally.
    f.append("3\npeek 4\n");
    EXPECT_EQ(f.poll(), "[peek] 00000004:" + words(4, 1, ramPattern) + "\n");
}

TEST(RemoteControlFile, RefusesAFileOthersCanWriteOrThatIsNoRegularFile) {
    testRuntime();
    CommandFile f;
    f.append("peek 0\n");
    // Set with chmod because the umask could strip the group and other write bits from a mode
    // given at creation.
    chmod(f.path.c_str(), 0622);
    const std::string refused = f.poll();
    EXPECT_NE(refused.find("rifiutato: scrivibile da gruppo o altri"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("[peek]"), std::string::npos);
    EXPECT_EQ(f.poll(), "") << "the refusal is said once";
    chmod(f.path.c_str(), 0600);
    // The refused poll consumed nothing, so the line written before it runs once the mode is
    // acceptable.
    EXPECT_EQ(f.poll(), "[peek] 00000000:" + words(0, 1, ramPattern) + "\n");

    CommandFile fifo;
    ASSERT_EQ(mkfifo(fifo.path.c_str(), 0600), 0);
    // Nobody has the FIFO open for writing, so a plain blocking open for reading would hang the
    // test here.
    const std::string said = fifo.poll();  // must not block on the FIFO
    EXPECT_NE(said.find("non e' un file regolare"), std::string::npos) << said;
}

}  // namespace
