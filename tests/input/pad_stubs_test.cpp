// The pad library's handlers: port states and commands, the status bytes of a read for each
// source (host input, injected state, fallback), the pressure bytes, and the text routines.
#include <gtest/gtest.h>

#include "input/pad.h"
#include "kernel/game_overrides.h"
#include "tests/input/input_fixture.h"

namespace {

using input_test::byteAt;
using input_test::PadCalls;
using namespace ps2_stubs;

// GoogleTest builds a new fixture, and so a new PadCalls, for each test, but the injected state
// and the port records are reached through free functions and outlive it. SetUp therefore resets
// both, so a test starts with closed ports and no injected input.
class PadStubs : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can write
        // through pad.ram without checking it again.
        ASSERT_NE(pad.ram, nullptr);
        pad.call(scePadInit);
        clearInjectedPadState();
    }
    PadCalls pad;
};

// Two lowercase digits and a space per byte, so the bytes 00 41 give "00 41 ", trailing space
// included; expected strings must end the same way. The loop variable is unsigned because a
// negative char would be widened and print as ffffffff, which does not fit in b.
std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    return out;
}

TEST_F(PadStubs, ReadsNeedAnOpenValidPortAndLeaveTheBufferAloneOtherwise) {
    // The 0xEE fill makes a stray write visible: a refused read must return 0 and also leave the
    // old bytes in place.
    std::memset(pad.ram + PadCalls::kStatus, 0xEE, 32);
    EXPECT_EQ(pad.call(scePadRead, 0, 0, PadCalls::kStatus), 0u);
    EXPECT_EQ(byteAt(std::string(reinterpret_cast<char*>(pad.ram + PadCalls::kStatus), 32), 0), 0xEE);
    EXPECT_EQ(pad.call(scePadGetState, 0, 0), 0u);  // DISCONNECTED

    EXPECT_EQ(pad.call(scePadPortOpen, 0, 0, 0x200000), 1u);
    EXPECT_EQ(pad.call(scePadGetState, 0, 0), 6u);  // STABLE at once
    EXPECT_EQ(pad.call(scePadRead, 0, 1, PadCalls::kStatus), 0u);  // slot 1
    // Ports 0 and 1 with slot 0 are the valid pairs; port 2 is refused for reading and for opening
    // alike.
    EXPECT_EQ(pad.call(scePadRead, 2, 0, PadCalls::kStatus), 0u);
    EXPECT_EQ(pad.call(scePadPortOpen, 2, 0, 0), 0u);
    EXPECT_EQ(pad.call(scePadPortOpen, 1, 1, 0), 0u);
    // A buffer that runs past the end of RAM is refused; bit 30 set is the start of RAM.
    EXPECT_EQ(pad.call(scePadRead, 0, 0, 0x1FFFFF0), 0u);
    EXPECT_EQ(pad.call(scePadRead, 0, 0, 0x40000000), 1u);
    EXPECT_EQ(pad.call(scePadPortOpen, 1, 0, 0x40000000), 1u);
    EXPECT_EQ(pad.call(scePadRead, 0, 0, PadCalls::kStatus, 0, true), 1u);
    EXPECT_EQ(pad.call(scePadRead, 0, 0, PadCalls::kStatus, 0, true), 1u);
    // Port 0 was opened above, so a closed port cannot explain this 0. The text routine reports
    // the same condition as -1 across the full 64-bit result.
    PadCalls none;  // guest memory absent
    none.ram = nullptr;
    EXPECT_EQ(none.call(scePadRead, 0, 0, PadCalls::kStatus), 0u);
    EXPECT_EQ(none.call(scePadStateIntToStr, 6, PadCalls::kStatus), static_cast<uint64_t>(-1));
}

TEST_F(PadStubs, ANeutralReadInDigitalAndAnalogMode) {
    ASSERT_EQ(pad.call(scePadPortOpen, 0, 0, 0x200000), 1u);
    // Byte 1 is the mode, 0x41 for digital. Bytes 2 and 3 are the buttons, where a set bit means
    // released, and bytes 4 to 7 are the sticks, centred at 0x80.
    const std::string neutral =
        "00 41 ff ff 80 80 80 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
    EXPECT_EQ(hex(pad.read()), neutral);
    EXPECT_EQ(hex(pad.read(0, false)), neutral);  // the fallback, without a window

    EXPECT_EQ(pad.call(scePadSetMainMode, 0, 0, 1, 3), 1u);
    EXPECT_EQ(byteAt(pad.read(), 1), 0x73);
    // The mode number is the high half of the status byte: 0x73 gives 7, as the digital 0x41 gives
    // 4 further down.
    EXPECT_EQ(pad.call(scePadInfoMode, 0, 0, 1, 0), 7u);
    // A mode change shows as state 5 for one query and then settles to 6. The query itself uses up
    // the 5; the read and the mode query in between do not.
    EXPECT_EQ(pad.call(scePadGetState, 0, 0), 5u);
    EXPECT_EQ(pad.call(scePadGetState, 0, 0), 6u);

    const PadSnapshot snap = snapshotPadState();
    // Two neutral reads and one analog read make 3, so the fallback read counts too.
    EXPECT_EQ(snap.ports[0].readCount, 3u);
    EXPECT_EQ(snap.ports[0].lastReadAddress, PadCalls::kStatus);
    EXPECT_EQ(snap.ports[0].lastFromHost, 1);
    EXPECT_EQ(snap.ports[0].hasRead, 1);
    EXPECT_EQ(snap.ports[0].lastStatus[1], 0x73);
    EXPECT_EQ(snap.ports[1].hasRead, 0);
}

TEST_F(PadStubs, InjectedStateIsTakenWhileActive) {
    ASSERT_EQ(pad.call(scePadPortOpen, 1, 0, 0), 1u);
    setInjectedPadState(0xBFFF, 0x10, 0x20, 0x30, 0x40);
    const std::string status = pad.read(1);
    EXPECT_EQ(pad.buttons(status), 0xBFFF);
    // The arguments give the left stick first and the right stick second, while the status bytes
    // hold the right stick first: 10 20 30 40 goes in and 30 40 10 20 comes out.
    EXPECT_EQ(hex(status.substr(4, 4)), "30 40 10 20 ");
    PadSnapshot snap = snapshotPadState();
    EXPECT_EQ(snap.injectedActive, 1);
    EXPECT_EQ(snap.ports[1].lastFromInjected, 1);
    EXPECT_EQ(snap.ports[1].lastFromHost, 0);
    clearInjectedPadState();
    // The source flags describe the last read, so a read has to follow the clearing before the
    // snapshot can name the host again.
    EXPECT_EQ(pad.buttons(pad.read(1)), 0xFFFF);
    snap = snapshotPadState();
    EXPECT_EQ(snap.injectedActive, 0);
    EXPECT_EQ(snap.ports[1].lastFromHost, 1);
}

TEST_F(PadStubs, PressureBytesFollowModeMaskAndButtons) {
    ASSERT_EQ(pad.call(scePadPortOpen, 0, 0, 0), 1u);
    // cross (0x4000) and L2 (0x0100) held.
    setInjectedPadState(static_cast<uint16_t>(~(0x4000 | 0x0100)), 0x80, 0x80, 0x80, 0x80);
    std::string s = pad.read();
    EXPECT_EQ(byteAt(s, 14), 0x00);  // not in pressure mode
    EXPECT_EQ(pad.call(scePadEnterPressMode, 0, 0), 1u);
    s = pad.read();
    for (size_t i = 8; i < 20; ++i) EXPECT_EQ(byteAt(s, i), (i == 14 || i == 17) ? 0xFF : 0x00) << i;
    // An empty mask silences the pressure bytes although pressure mode is still on and the buttons
    // are still held.
    EXPECT_EQ(pad.call(scePadSetButtonInfo, 0, 0, 0), 1u);
    s = pad.read();
    for (size_t i = 8; i < 20; ++i) EXPECT_EQ(byteAt(s, i), 0x00) << i;
    EXPECT_EQ(pad.call(scePadGetButtonMask, 0, 0), 0u);
    EXPECT_EQ(pad.call(scePadExitPressMode, 0, 0), 1u);
    // This still answers 1 after the mode has been left, so it cannot be used to ask whether
    // pressure mode is on.
    EXPECT_EQ(pad.call(scePadInfoPressMode, 0, 0), 1u);
}

TEST_F(PadStubs, CommandsOnClosedPortsAndTheStateQueries) {
    // Closed port: commands answer as their table says and change nothing.
    EXPECT_EQ(pad.call(scePadSetReqState, 0, 0, 2), 1u);
    EXPECT_EQ(pad.call(scePadGetReqState, 0, 0), 0u);
    EXPECT_EQ(pad.call(scePadSetMainMode, 0, 0, 1), 0u);
    // The answer 1 does not mean the mask was stored: the next query still gives the default
    // 0xFFFF, which a port out of range gives as well.
    EXPECT_EQ(pad.call(scePadSetButtonInfo, 0, 0, 0x1234), 1u);
    EXPECT_EQ(pad.call(scePadGetButtonMask, 0, 0), 0xFFFFu);
    EXPECT_EQ(pad.call(scePadGetButtonMask, 5, 0), 0xFFFFu);
    EXPECT_EQ(pad.call(scePadEnterPressMode, 0, 0), 0u);
    EXPECT_EQ(pad.call(scePadInfoMode, 0, 0, 1, 0), 0u);
    EXPECT_EQ(pad.call(scePadInfoAct, 0, 0, 0), 0u);
    EXPECT_EQ(pad.call(scePadPortClose, 0, 0), 1u);
    EXPECT_EQ(pad.call(scePadPortClose, 3, 0), 0u);

    ASSERT_EQ(pad.call(scePadPortOpen, 0, 0, 0x80200000), 1u);
    EXPECT_EQ(pad.call(scePadSetReqState, 0, 0, 2), 1u);
    EXPECT_EQ(pad.call(scePadGetReqState, 0, 0), 1u);
    EXPECT_EQ(pad.call(scePadGetState, 0, 0), 5u);
    EXPECT_EQ(pad.call(scePadGetDmaStr, 0, 0), 0xFFFFFFFF80200000ull);  // kseg0, sign-extended
    // For a port out of range the third argument comes back, sign-extended in the same way.
    EXPECT_EQ(pad.call(scePadGetDmaStr, 7, 0, 0x90000000), 0xFFFFFFFF90000000ull);
    // Term 4 walks the list of modes: offset -1 gives its length, 2, offsets 0 and 1 give digital
    // 4 and analog 7, and offset 2 is past the end and gives 0. An unknown term such as 5 gives 0
    // too.
    const struct { int32_t term, offset; uint64_t result; } modes[] = {
        {1, 0, 4}, {2, 0, 4}, {3, 0, 0}, {4, -1, 2}, {4, 0, 4}, {4, 1, 7}, {4, 2, 0}, {5, 0, 0}};
    for (const auto& m : modes)
        EXPECT_EQ(pad.call(scePadInfoMode, 0, 0, static_cast<uint32_t>(m.term), static_cast<uint32_t>(m.offset)),
                  m.result) << m.term << " " << m.offset;
    // Index -1 asks for the number of actuators, here 2, so index 1 is the last valid one and
    // index 2 answers 0.
    EXPECT_EQ(pad.call(scePadInfoAct, 0, 0, static_cast<uint32_t>(-1)), 2u);
    EXPECT_EQ(pad.call(scePadInfoAct, 0, 0, 1), 1u);
    EXPECT_EQ(pad.call(scePadInfoAct, 0, 0, 2), 0u);

    // Close keeps the mode and the mask; a reset clears everything.
    pad.call(scePadSetMainMode, 0, 0, 1);
    // This single read gives the counter a value of 1, which the close must keep and scePadEnd
    // must clear.
    pad.read();
    EXPECT_EQ(pad.call(scePadPortClose, 0, 0), 1u);
    EXPECT_EQ(pad.call(scePadGetState, 0, 0), 0u);
    EXPECT_EQ(pad.call(scePadGetDmaStr, 0, 0), 0xFFFFFFFF80200000ull);
    EXPECT_EQ(snapshotPadState().ports[0].analogMode, 1);
    EXPECT_EQ(snapshotPadState().ports[0].readCount, 1u);
    EXPECT_EQ(pad.call(scePadEnd), 1u);
    EXPECT_EQ(snapshotPadState().ports[0].readCount, 0u);
    EXPECT_EQ(pad.call(scePadGetDmaStr, 0, 0), 0u);
}

TEST_F(PadStubs, PortOpenClearsItsDmaBuffer) {
    // The fill is longer than the 32 bytes that opening clears, so byte 32 shows whether the
    // clearing stops in time.
    std::memset(pad.ram + 0x200000, 0x55, 40);
    ASSERT_EQ(pad.call(scePadPortOpen, 1, 0, 0x200000), 1u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(pad.ram[0x200000 + i], 0) << i;
    EXPECT_EQ(pad.ram[0x200000 + 32], 0x55);
}

TEST_F(PadStubs, FixedAnswersAndTheFrameCounter) {
    const std::pair<PadCalls::Handler, uint64_t> fixed[] = {
        {scePadGetModVersion, 0x200}, {scePadGetPortMax, 2}, {scePadGetSlotMax, 1}, {scePadInfoComb, 0},
        {scePadSetActAlign, 1}, {scePadSetActDirect, 1}, {scePadSetVrefParam, 1}, {scePadSetWarningLevel, 0},
        {scePadInit2, 1}};
    for (const auto& [handler, result] : fixed) EXPECT_EQ(pad.call(handler), result);
    // Just the step between two calls is checked, so the test does not depend on where the counter
    // starts.
    const uint64_t first = pad.call(scePadGetFrameCount);
    EXPECT_EQ(pad.call(scePadGetFrameCount), first + 1);
}

TEST_F(PadStubs, StateAndRequestTexts) {
    const std::pair<uint32_t, const char*> states[] = {
        {0, "DISCONNECTED"}, {1, "FINDPAD"}, {2, "UNKNOWN"}, {3, "UNKNOWN"}, {5, "EXECCMD"},
        {6, "STABLE"}, {7, "UNKNOWN"}, {0xFFFFFFFF, "UNKNOWN"}};
    for (const auto& [state, text] : states) {
        // The routine fills 32 bytes, text first and zeros after it, so a caller must provide that
        // much room. For "STABLE" bytes 0 to 5 are text and 6 to 31 are zero; the 33rd byte is a
        // guard that must keep 0x55.
        std::memset(pad.ram + PadCalls::kStatus, 0x55, 33);
        EXPECT_EQ(pad.call(scePadStateIntToStr, state, PadCalls::kStatus), 0u);
        const char* out = reinterpret_cast<const char*>(pad.ram + PadCalls::kStatus);
        EXPECT_STREQ(out, text);
        for (size_t i = std::strlen(text); i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
        EXPECT_EQ(static_cast<uint8_t>(out[32]), 0x55);
    }
    EXPECT_EQ(pad.call(scePadReqIntToStr, 0, PadCalls::kStatus), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(pad.ram + PadCalls::kStatus), "COMPLETE");
    EXPECT_EQ(pad.call(scePadReqIntToStr, 3, PadCalls::kStatus), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(pad.ram + PadCalls::kStatus), "BUSY");
    EXPECT_EQ(pad.call(scePadStateIntToStr, 6, 0x40000000), 0u);  // the start of RAM
    EXPECT_STREQ(reinterpret_cast<const char*>(pad.ram), "STABLE");
}

TEST(PadBinding, TheHandlerTableResolvesEveryPadRoutineByName) {
    // The macro turns each name of the list into a pair of its text and its address, so the two
    // cannot drift apart.
    const std::pair<const char*, PadCalls::Handler> handlers[] = {
#define GVR_PAD_ENTRY(name) {#name, &ps2_stubs::name},
        GVR_PAD_STUBS(GVR_PAD_ENTRY)
#undef GVR_PAD_ENTRY
    };
    // The fixed count makes a routine added to or removed from the list fail here until the number
    // is changed too.
    EXPECT_EQ(std::size(handlers), 29u);
    for (const auto& [name, handler] : handlers) EXPECT_EQ(resolveOverrideHandler(name), handler) << name;
}

}  // namespace
