// The probes: the disc-read hook's "[load]" notes (continuations folded), the scene thread's
// scene and input notes, and the texts without a runtime.
#include <memory>

#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"
#include "runtime/r5900_context.h"
#include "tests/black_box/fixture.h"
#include "tests/input/input_fixture.h"
#include "tests/support/child_process.h"

using namespace bb_test;

namespace {

// Both are written by originalDiscRead and checked after the hooked calls: they show that a read
// still reaches the wrapped function, folded or not, with its registers intact.
int originalCalls = 0;
uint32_t lastSector = 0;
void originalDiscRead(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++originalCalls;
    lastSector = ctx->gpr[reg::a0].w[0];
}

// The two fakes print whatever these point to at the moment of the call, so a test makes the text
// change between passes by assigning a new string.
const char* sceneNow = "area 010 scene 1";
const char* inputNow = "none";
void fakeScene(char* b, size_t n) { std::snprintf(b, n, "%s", sceneNow); }
void fakeInput(char* b, size_t n) { std::snprintf(b, n, "%s", inputNow); }

}  // namespace

TEST_F(BlackBoxTest, DiscReadsAreNotedOncePerRunOfSequentialReads) {
    start(smallConfig());
    s().blackBoxOn.store(1);
    const int64_t slot = guestFunctionSlot(0x120dd8);
    ASSERT_GE(slot, 0);
    // This has to be in the slot before the hook is installed, because the hook takes the slot
    // over and passes its calls on to the function it found there.
    guestFunctionTable[slot] = originalDiscRead;
    installBlackBoxLoadHook(reinterpret_cast<PS2Runtime*>(&originalCalls));
    GuestFunction hooked = guestFunctionTable[slot];
    ASSERT_NE(hooked, originalDiscRead);
    // One disc read as the game would make it: first sector, sector count and destination in a0 to
    // a2, the caller's return address in ra. The note's text is built from these four.
    auto read = [&](double t, uint32_t sector, uint32_t count) {
        setTime(t);
        auto ctx = std::make_unique<R5900Context>();
        ctx->gpr[reg::a0].w[0] = sector;
        ctx->gpr[reg::a1].w[0] = count;
        ctx->gpr[reg::a2].w[0] = 0x200000;
        ctx->gpr[reg::ra].w[0] = 0x123450;
        hooked(nullptr, ctx.get(), nullptr);
    };
    read(1.0, 1000, 16);
    read(1.1, 1016, 16);  // goes on where the last ended: not noted
    read(1.2, 5000, 4);   // elsewhere on the disc
    read(2.0, 5004, 4);   // where the last ended, but 0.8 s after the last noted read
    // The table is shared by the whole process, so the slot is emptied before another test can
    // reach the hook through it.
    guestFunctionTable[slot] = nullptr;
    EXPECT_EQ(originalCalls, 4);
    EXPECT_EQ(lastSector, 5004u);
    // Sectors 1000, 5000 and 5004 are noted. 1016 is 1000 + 16 and comes 0.1 s later, so it is
    // folded, yet originalCalls still counts it.
    EXPECT_EQ(countNotes("[load] disc sector"), 3);
    EXPECT_EQ(countNotes("[load] disc sector 1000, 16 sectors, into 0x200000 (ra 0x123450)"), 1);
    EXPECT_EQ(s().progressLines.load(), 3u);
}

TEST_F(BlackBoxTest, TheSceneThreadNotesChangesOnly) {
    black_box::BlackBoxConfig c = smallConfig();
    c.sceneText = fakeScene;
    c.inputText = fakeInput;
    start(c);
    black_box::SceneState scene;
    // One SceneState goes through all 25 passes. The input changes once, at pass 5, so each of its
    // two texts may be noted once only.
    for (uint64_t pass = 0; pass < 25; ++pass) {
        if (pass == 5) inputNow = "CROSS+STICK-LEFT";
        black_box::scenePass(scene, pass);
    }
    EXPECT_EQ(countNotes("[scene] area 010 scene 1"), 1);
    EXPECT_EQ(countNotes("[input] none"), 1);
    EXPECT_EQ(countNotes("[input] CROSS+STICK-LEFT"), 1);
    EXPECT_EQ(s().noteRing[0].kind, 0);  // the scene note is an event, the input notes status
    EXPECT_EQ(s().noteRing[1].kind, 1);
}

TEST(BlackBoxProbes, WithoutARuntimeTheTextsAreEmpty) {
    black_box::runtimeSlot().store(nullptr);
    // Filled beforehand so that a function that returns without writing the terminator fails the
    // check.
    char text[160] = "x";
    black_box::blackBoxStateLine(text, sizeof text);
    EXPECT_STREQ(text, "");
    std::snprintf(text, sizeof text, "x");
    black_box::blackBoxSceneText(text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST(BlackBoxProbes, StateLineAndStateFileDescribeTheRuntime) {
    PS2Runtime runtime;
    black_box::runtimeSlot().store(&runtime);
    char line[160] = {};
    black_box::blackBoxStateLine(line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("[state] EE thread ", 0), 0u) << line;
    char path[] = "/tmp/gvr_bb_state_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w+");
    black_box::blackBoxWriteStateFile(file);
    // Closing flushes the text to disk and also closes fd, so it must come before the file is read
    // back.
    std::fclose(file);
    const std::string text = readFile(path);
    std::remove(path);
    EXPECT_EQ(text.rfind("EE cycle ", 0), 0u) << text;
    EXPECT_NE(text.find("\nIOP: cycles "), std::string::npos) << text;
    black_box::runtimeSlot().store(nullptr);
}

TEST(BlackBoxProbes, InputTextNamesThePressedButtonsAndStickDirections) {
    const auto r = testing_support::runInChild({}, []() -> std::string {
        input_test::PadCalls pad;
        pad.call(ps2_stubs::scePadInit);
        std::string out;
        char text[144];
        black_box::blackBoxInputText(text, sizeof text);
        out += std::string("[") + text + "]";  // never read yet: nothing
        pad.call(ps2_stubs::scePadPortOpen, 0, 0, 0x200000);
        // Pad bits are active low: the complement clears only the cross bit, and 0xFFFF means
        // nothing pressed. Stick axes rest at 0x80; here the first is at 0x00, which reads as
        // left.
        setInjectedPadState(static_cast<uint16_t>(~pad_bits::kCross), 0x00, 0x80, 0x80, 0x80);
        pad.read();
        black_box::blackBoxInputText(text, sizeof text);
        out += std::string("[") + text + "]";
        setInjectedPadState(0xFFFF, 0x80, 0xFF, 0x80, 0x80);
        pad.read();
        black_box::blackBoxInputText(text, sizeof text);
        out += std::string("[") + text + "]";
        // A pad that was read but is at rest gives "none", unlike the empty text before the first
        // read.
        setInjectedPadState(0xFFFF, 0x80, 0x80, 0x80, 0x80);
        pad.read();
        black_box::blackBoxInputText(text, sizeof text);
        out += std::string("[") + text + "]";
        clearInjectedPadState();
        return out;
    });
    EXPECT_EQ(r.output, "[][CROSS+STICK-LEFT][STICK-DOWN][none]");
}
