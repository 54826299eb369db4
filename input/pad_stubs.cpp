// The pad library's routines: two ports of one analog controller with two actuators and
// pressure-sensitive buttons each, and reads that build the 32-byte pad status from the
// injected state, host input or the built-in fallback, then the scripted test presses.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/raylib.h"
#include "input/detail/host_pad.h"
#include "input/detail/test_presses.h"
#include "input/mouse_look.h"
#include "input/pad.h"
#include "panel/remote_control.h"
#include "runtime/ps2_runtime.h"
#include "stubs/stub_convention.h"

namespace {

using ps2_stubs::argU32;
using ps2_stubs::setReturnS32;
using ps2_stubs::setReturnU64;

// Answers the guest's pad library calls from state held per port. Opening a port makes it usable,
// commands change its mode, mask or request state and leave a one-time mark for the next state
// query, and a read turns the current input into 32 status bytes in guest memory. A read takes its
// input from one source: the injected state if active, else the host, else the built-in fallback;
// test presses are applied on top. Port state and injected state have separate mutexes, never held
// together here, and each port also keeps a copy of its last read for snapshots.
struct PadPortState {
    uint8_t isOpen = 0;
    uint8_t analogMode = 0;
    uint8_t pressureMode = 0;
    uint8_t lastFromInjected = 0;
    uint8_t lastFromHost = 0;
    uint8_t hasRead = 0;
    uint16_t buttonMask = 0xFFFF;
    uint32_t dmaAddress = 0;
    uint32_t reqState = 0;
    uint32_t padState = 0;
    uint16_t lastButtons = 0xFFFF;
    uint8_t lastSticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t lastStatus[kPadStatusBytes] = {};
    uint32_t readCount = 0;
    uint32_t lastReadAddress = 0;
};

// Overrides both ports at once, since it has no port field. While active is 1, a read takes
// buttons and sticks from here and does not ask the host at all.
struct InjectedPadState {
    uint8_t active = 0;
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};  // rx, ry, lx, ly
};

// Values of padState as the guest sees them. A stored 0 means that no command is waiting to be
// reported, which an open port answers as STABLE.
constexpr uint32_t kPadStateExecCmd = 5;
constexpr uint32_t kPadStateStable = 6;

// Guards padPorts; the pointer from openPort may be used only while this is held.
std::mutex padPortMutex;
PadPortState padPorts[2];
std::mutex injectedPadMutex;
InjectedPadState injectedPad;
// Advanced by calls to scePadGetFrameCount and shared by both ports; atomic because that routine
// takes no lock. Resetting the ports leaves it running.
std::atomic<uint32_t> padFrameCounter{0};
// -1 is unknown, 0 no gamepad, 1 gamepad present. Starting at -1 makes the first host read print a
// line whichever case holds.
int32_t lastReportedController = -1;  // GameThread only

// The compare is unsigned, so a negative port from the guest is refused too. Every use of a0 as an
// index into padPorts relies on this test having passed.
bool validPort(const R5900Context* ctx) { return argU32(ctx, reg::a0) < 2 && argU32(ctx, reg::a1) == 0; }

// The open port named by a0/a1, or null; the caller holds padPortMutex.
PadPortState* openPort(const R5900Context* ctx) {
    if (!validPort(ctx)) return nullptr;
    PadPortState& port = padPorts[argU32(ctx, reg::a0)];
    return port.isOpen ? &port : nullptr;
}

// Whole-struct reset: both ports end up closed and digital, with a full button mask and their read
// counts and last-read copies gone. Injected input survives it.
void resetPorts() {
    std::lock_guard<std::mutex> lock(padPortMutex);
    padPorts[0] = PadPortState{};
    padPorts[1] = PadPortState{};
}

// A 32-byte guest buffer, or null when it does not lie wholly in RAM or the scratchpad.
uint8_t* guestBuffer(uint8_t* rdram, uint32_t address) {
    // The window is the room left from this address, so a buffer that starts in valid memory but
    // has fewer than 32 bytes after it is refused before anything is written.
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address);
    return p && p.window >= kPadStatusBytes ? p.host : nullptr;
}

// A command on an open port: done at once, reported as EXECCMD by the next state query.
template <typename Change>
void padCommand(R5900Context* ctx, Change change, bool answerAlways) {
    // The lock is held across the change, so a concurrent read sees either the old settings or the
    // new ones. On a closed or invalid port nothing changes; answerAlways only decides whether the
    // guest still gets 1.
    std::lock_guard<std::mutex> lock(padPortMutex);
    PadPortState* port = openPort(ctx);
    if (port != nullptr) {
        change(*port);
        port->padState = kPadStateExecCmd;
    }
    setReturnU64(ctx, answerAlways || port != nullptr ? 1 : 0);
}

// Pressure bytes 8-19 in their order, each from one button bit.
constexpr uint16_t kPressureBits[12] = {
    pad_bits::kRight, pad_bits::kLeft, pad_bits::kUp, pad_bits::kDown, pad_bits::kTriangle, pad_bits::kCircle,
    pad_bits::kCross, pad_bits::kSquare, pad_bits::kL1, pad_bits::kL2, pad_bits::kR1, pad_bits::kR2};

// Builds the status from scratch. Example: buttons 0xBFFF (only cross down) gives bytes 2-3 as FF
// BF and, in pressure mode with a full mask, 0xFF in byte 14, because cross is entry 6 of the
// table.
void writePadStatus(uint8_t* out, uint8_t analogMode, uint8_t pressureMode, uint16_t buttonMask, uint16_t buttons,
                    const uint8_t sticks[4]) {
    // Bytes 0 and 20-31 are not set below, so this keeps old guest memory from showing through.
    std::memset(out, 0, kPadStatusBytes);
    out[1] = analogMode ? 0x73 : 0x41;
    out[2] = static_cast<uint8_t>(buttons & 0xFF);
    out[3] = static_cast<uint8_t>(buttons >> 8);
    std::memcpy(out + 4, sticks, 4);
    for (int i = 0; i < 12; ++i) {
        const uint16_t bit = kPressureBits[i];
        // Needs pressure mode on, the button in the mask and its bit clear, meaning pressed. The
        // host gives no graded pressure here, so a byte is either full or zero. The mask affects
        // only these bytes; the button word still shows the press.
        out[8 + i] = pressureMode && (buttonMask & bit) && !(buttons & bit) ? 0xFF : 0x00;
    }
}

// Maps -1..1 to 0..255: -1 gives 0, 0 gives 127.5 rounded away from zero to 128 (0x80, the
// centre), and 1 gives 255.
uint8_t fallbackStickByte(float v) {
    // Written as a negated compare so that NaN, which fails every compare, also lands here instead
    // of reaching the cast.
    if (!(v >= -1.0f)) return 0;  // below -1 (and NaN)
    // The upper clamp matters: 1.01 would otherwise round to 256 and wrap to 0 in the byte, the
    // opposite end of the stick.
    return static_cast<uint8_t>(std::lroundf((std::fmin(v, 1.0f) + 1.0f) * 127.5f));
}

// The built-in input of a read without a runtime: any of gamepads 0-3 and fixed keys.
void fallbackInput(uint8_t analogMode, uint16_t& buttons, uint8_t sticks[4]) {
    // Without a window there is no input to poll, so the caller's neutral values stay as they are.
    if (!IsWindowReady()) return;
    struct Row {
        uint16_t bit;
        int gamepadButton;
        int key;
    };
    // Gamepad numbers are raylib's button indices. One table serves both loops below, so a button
    // counts as pressed if either the gamepad or its key is down.
    static constexpr Row kRows[] = {
        {pad_bits::kUp, 1, KEY_UP},          {pad_bits::kDown, 3, KEY_DOWN},
        {pad_bits::kLeft, 4, KEY_LEFT},      {pad_bits::kRight, 2, KEY_RIGHT},
        {pad_bits::kCross, 7, KEY_X},        {pad_bits::kCircle, 6, KEY_C},
        {pad_bits::kSquare, 8, KEY_Z},       {pad_bits::kTriangle, 5, KEY_V},
        {pad_bits::kL1, 9, KEY_Q},           {pad_bits::kR1, 11, KEY_E},
        {pad_bits::kL2, 10, KEY_ONE},        {pad_bits::kR2, 12, KEY_THREE},
        {pad_bits::kL3, 16, KEY_LEFT_CONTROL}, {pad_bits::kR3, 17, KEY_RIGHT_CONTROL},
        {pad_bits::kSelect, 13, KEY_RIGHT_SHIFT}, {pad_bits::kStart, 15, KEY_ENTER},
    };
    // Takes the lowest-numbered gamepad present; inputs of several gamepads are not merged.
    int gamepad = -1;
    for (int g = 0; g < 4 && gamepad < 0; ++g)
        if (IsGamepadAvailable(g)) gamepad = g;
    if (gamepad >= 0) {
        // The array order is rx, ry, lx, ly, so the left stick's axes 0 and 1 go to entries 2 and
        // 3.
        sticks[2] = fallbackStickByte(GetGamepadAxisMovement(gamepad, 0));
        sticks[3] = fallbackStickByte(GetGamepadAxisMovement(gamepad, 1));
        sticks[0] = fallbackStickByte(GetGamepadAxisMovement(gamepad, 2));
        sticks[1] = fallbackStickByte(GetGamepadAxisMovement(gamepad, 3));
        for (const Row& row : kRows)
            if (IsGamepadButtonDown(gamepad, row.gamepadButton)) buttons &= static_cast<uint16_t>(~row.bit);
    }
    for (const Row& row : kRows)
        if (IsKeyDown(row.key)) buttons &= static_cast<uint16_t>(~row.bit);
    if (analogMode) {
        // Opposite keys cancel to 0. With both axes 0 the gamepad's left stick stays; otherwise
        // the keys replace both axes, so D alone gives 255 across and 128 down, whatever the
        // gamepad holds.
        const int x = (IsKeyDown(KEY_D) ? 1 : 0) - (IsKeyDown(KEY_A) ? 1 : 0);
        const int y = (IsKeyDown(KEY_S) ? 1 : 0) - (IsKeyDown(KEY_W) ? 1 : 0);
        if (x != 0 || y != 0) {
            sticks[2] = fallbackStickByte(static_cast<float>(x));
            sticks[3] = fallbackStickByte(static_cast<float>(y));
        }
    }
}

void reportController(const char* name) {
    std::printf("[gvr] controller: %s\n", name);
    std::fflush(stdout);
}

// Copies at most 31 characters and zero bytes up to byte 31 into a 32-byte guest buffer.
void writePadText(uint8_t* rdram, R5900Context* ctx, const char* text) {
    uint8_t* out = guestBuffer(rdram, argU32(ctx, reg::a1));
    // A bad destination is reported as -1 with nothing written; success is 0, unlike the 1 that
    // most other routines here answer.
    if (out == nullptr) {
        setReturnS32(ctx, -1);
        return;
    }
    std::memset(out, 0, kPadStatusBytes);
    // The limit of 31 leaves the last zeroed byte as the terminator.
    std::memcpy(out, text, std::min<size_t>(std::strlen(text), kPadStatusBytes - 1));
    setReturnS32(ctx, 0);
}

}  // namespace

// Fills a neutral status first, then lets host input and mouse act on it. scePadRead takes only
// bytes 2-7 from the result and builds the mode byte and pressures itself from the port's
// settings.
bool readHostPadStatus(uint32_t port, uint32_t, uint8_t* buffer, uint64_t size) {
    if (buffer == nullptr || size < kPadStatusBytes) return false;
    static constexpr uint8_t kDefaults[8] = {0x01, 0x73, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
    std::memcpy(buffer, kDefaults, sizeof kDefaults);
    std::memset(buffer + 8, 0, kPadStatusBytes - 8);
    uint16_t buttons = 0xFFFF;
    bool gamepadUsed = false;
    // Remote control hides the physical gamepad and is reported as no controller. When it ends,
    // the state is 0, so a gamepad still plugged in counts as a change and its name is printed
    // again.
    if (isRemoteControlActive()) {
        if (lastReportedController != 0) {
            lastReportedController = 0;
            reportController("nessuno");
        }
    } else {
        const bool available = IsGamepadAvailable(0);
        // Prints only on a change, since this runs on every host read.
        if (static_cast<int32_t>(available) != lastReportedController) {
            lastReportedController = available ? 1 : 0;
            const char* name = available ? GetGamepadName(0) : nullptr;
            reportController(name != nullptr ? name : "nessuno");
        }
        gamepadUsed = available;
    }
    input_detail::readHostPad(gamepadUsed, 0, buttons, buffer);
    // Comes after the host pad step so that the mouse works on the stick bytes already in the
    // buffer.
    applyMouseToRightStick(static_cast<int32_t>(port), buffer);
    // The buttons are gathered in a separate word, so they must be stored last, low byte first.
    buffer[2] = static_cast<uint8_t>(buttons & 0xFF);
    buffer[3] = static_cast<uint8_t>(buttons >> 8);
    return true;
}

// The parameters come left stick first, but storage follows the status bytes, right stick first;
// hence the swapped indices.
void setInjectedPadState(uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    std::lock_guard<std::mutex> lock(injectedPadMutex);
    injectedPad.active = 1;
    injectedPad.buttons = buttons;
    injectedPad.sticks[0] = rx;
    injectedPad.sticks[1] = ry;
    injectedPad.sticks[2] = lx;
    injectedPad.sticks[3] = ly;
}

void clearInjectedPadState() {
    std::lock_guard<std::mutex> lock(injectedPadMutex);
    // Returns to neutral as well as inactive, so a later snapshot shows no leftover buttons.
    injectedPad = InjectedPadState{};
}

// The two locks are taken one after the other, so the injected part and the ports may stem from
// slightly different moments; each part is consistent in itself. The pending padState is not
// copied, and taking a snapshot does not use it up.
PadSnapshot snapshotPadState() {
    PadSnapshot snapshot;
    {
        std::lock_guard<std::mutex> lock(injectedPadMutex);
        snapshot.injectedActive = injectedPad.active;
        snapshot.injectedButtons = injectedPad.buttons;
        std::memcpy(snapshot.injectedSticks, injectedPad.sticks, 4);
    }
    std::lock_guard<std::mutex> lock(padPortMutex);
    snapshot.readLogCount = 0;
    for (int i = 0; i < 2; ++i) {
        const PadPortState& p = padPorts[i];
        PadPortSnapshot& s = snapshot.ports[i];
        s.isOpen = p.isOpen;
        s.analogMode = p.analogMode;
        s.pressureMode = p.pressureMode;
        s.lastFromInjected = p.lastFromInjected;
        s.lastFromHost = p.lastFromHost;
        s.hasRead = p.hasRead;
        s.buttonMask = p.buttonMask;
        s.lastButtons = p.lastButtons;
        s.dmaAddress = p.dmaAddress;
        s.reqState = p.reqState;
        s.readCount = p.readCount;
        s.lastReadAddress = p.lastReadAddress;
        std::memcpy(s.lastSticks, p.lastSticks, 4);
        std::memcpy(s.lastStatus, p.lastStatus, kPadStatusBytes);
    }
    return snapshot;
}

namespace ps2_stubs {

void scePadInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetPorts();
    setReturnU64(ctx, 1);
}

void scePadInit2(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetPorts();
    setReturnU64(ctx, 1);
}

void scePadEnd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    resetPorts();
    setReturnU64(ctx, 1);
}

// Address 0 is accepted and means no buffer; any other address must have 32 reachable bytes.
// Opening again drops an open port back to digital without pressure, but keeps its read count and
// last-read copy.
void scePadPortOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    const uint32_t address = argU32(ctx, reg::a2);
    uint8_t* buffer = address != 0 ? guestBuffer(rdram, address) : nullptr;
    if (!validPort(ctx) || (address != 0 && buffer == nullptr)) {
        setReturnU64(ctx, 0);
        return;
    }
    PadPortState& port = padPorts[argU32(ctx, reg::a0)];
    port.isOpen = 1;
    port.analogMode = 0;
    port.pressureMode = 0;
    port.buttonMask = 0xFFFF;
    port.dmaAddress = address;
    port.reqState = 0;
    port.padState = 0;
    if (buffer != nullptr) std::memset(buffer, 0, kPadStatusBytes);
    setReturnU64(ctx, 1);
}

// Closing a port that is already closed still answers 1. The mode and mask stay stored, and the
// next open overwrites them.
void scePadPortClose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    if (!validPort(ctx)) {
        setReturnU64(ctx, 0);
        return;
    }
    PadPortState& port = padPorts[argU32(ctx, reg::a0)];
    port.isOpen = 0;
    port.pressureMode = 0;
    port.reqState = 0;
    port.padState = 0;
    setReturnU64(ctx, 1);
}

// Answers 1 after writing the 32 bytes, and 0 with the buffer untouched if the address is bad or
// the port is not open.
void scePadRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t address = argU32(ctx, reg::a2);
    uint8_t* out = guestBuffer(rdram, address);
    if (out == nullptr) {
        setReturnU64(ctx, 0);
        return;
    }
    const uint32_t portIndex = argU32(ctx, reg::a0);
    uint8_t analogMode = 0, pressureMode = 0;
    uint16_t buttonMask = 0xFFFF;
    {
        // The settings are copied and the lock released before input is gathered, so host polling
        // does not block other pad calls. A mode change arriving meanwhile shows up in the next
        // read.
        std::lock_guard<std::mutex> lock(padPortMutex);
        const PadPortState* port = openPort(ctx);
        if (port == nullptr) {
            setReturnU64(ctx, 0);
            return;
        }
        analogMode = port->analogMode;
        pressureMode = port->pressureMode;
        buttonMask = port->buttonMask;
    }

    // Neutral start: the fallback only clears button bits, and it may return without touching
    // anything.
    uint16_t buttons = 0xFFFF;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t fromInjected = 0, fromHost = 0;
    {
        std::lock_guard<std::mutex> lock(injectedPadMutex);
        if (injectedPad.active == 1) {
            fromInjected = 1;
            buttons = injectedPad.buttons;
            std::memcpy(sticks, injectedPad.sticks, 4);
        }
    }
    if (!fromInjected) {
        uint8_t host[kPadStatusBytes] = {};
        // With a 32-byte buffer the host side succeeds, so the fallback serves reads without a
        // runtime.
        if (runtime != nullptr && runtime->padBackend.readHostPadStatus(portIndex, 0, host, sizeof host)) {
            fromHost = 1;
            buttons = static_cast<uint16_t>(host[2] | (host[3] << 8));
            std::memcpy(sticks, host + 4, 4);
        } else {
            fallbackInput(analogMode, buttons, sticks);
        }
    }
    // Runs after the source is chosen, so scripted presses reach injected, host and fallback input
    // alike, and before the status is built, so pressures agree with the buttons.
    input_detail::applyTestPressStage(portIndex, buttons, sticks);
    writePadStatus(out, analogMode, pressureMode, buttonMask, buttons, sticks);

    {
        std::lock_guard<std::mutex> lock(padPortMutex);
        // The index was proven below 2 by openPort earlier, so it can be used directly after the
        // lock is taken again.
        PadPortState& port = padPorts[portIndex];
        port.lastButtons = buttons;
        std::memcpy(port.lastSticks, sticks, 4);
        std::memcpy(port.lastStatus, out, kPadStatusBytes);
        port.lastFromInjected = fromInjected;
        port.lastFromHost = fromHost;
        port.hasRead = 1;
        port.lastReadAddress = address;
        ++port.readCount;
    }
    setReturnU64(ctx, 1);
}

void scePadGetState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    PadPortState* port = openPort(ctx);
    uint32_t state = 0;
    if (port != nullptr) {
        // The mark is delivered once: after scePadSetMainMode on an open port, the first query
        // answers 5 and the second 6. A closed or invalid port answers 0.
        state = port->padState != 0 ? port->padState : kPadStateStable;
        port->padState = 0;
    }
    setReturnU64(ctx, state);
}

void scePadGetReqState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    // Needs a valid port but not an open one.
    setReturnU64(ctx, validPort(ctx) ? padPorts[argU32(ctx, reg::a0)].reqState : 0);
}

void scePadSetReqState(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t state = argU32(ctx, reg::a2) != 0 ? 1 : 0;
    // Any nonzero request is stored as 1, and stays until another command, an open, a close or a
    // reset puts it back to 0. Answers 1 even for a closed port.
    padCommand(ctx, [state](PadPortState& p) { p.reqState = state; }, true);
}

void scePadSetMainMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint8_t mode = argU32(ctx, reg::a2) != 0 ? 1 : 0;
    // Commands finish at once, so the request state goes straight to 0. On a closed port the mode
    // stays unchanged and the answer is 0.
    padCommand(ctx, [mode](PadPortState& p) { p.analogMode = mode; p.reqState = 0; }, false);
}

void scePadSetButtonInfo(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint16_t mask = static_cast<uint16_t>(argU32(ctx, reg::a2) & 0xFFFF);
    // Selects which buttons may report pressure; only the low 16 bits count. Answers 1 even if the
    // port is closed and the mask was not stored.
    padCommand(ctx, [mask](PadPortState& p) { p.buttonMask = mask; p.reqState = 0; }, true);
}

void scePadEnterPressMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    padCommand(ctx, [](PadPortState& p) { p.pressureMode = 1; p.reqState = 0; }, false);
}

void scePadExitPressMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    padCommand(ctx, [](PadPortState& p) { p.pressureMode = 0; p.reqState = 0; }, false);
}

void scePadGetButtonMask(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    setReturnU64(ctx, validPort(ctx) ? padPorts[argU32(ctx, reg::a0)].buttonMask : 0xFFFF);
}

void scePadGetDmaStr(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    // An invalid port gets its own a2 argument back.
    const uint32_t address = validPort(ctx) ? padPorts[argU32(ctx, reg::a0)].dmaAddress : argU32(ctx, reg::a2);
    setReturnS32(ctx, static_cast<int32_t>(address));
}

void scePadInfoMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    const PadPortState* port = openPort(ctx);
    int32_t result = 0;
    if (port != nullptr) {
        switch (argU32(ctx, reg::a2)) {
        // 4 for digital and 7 for analog, the same as the high digit of the status byte 0x41 or
        // 0x73.
        case 1: case 2: result = 4 + 3 * port->analogMode; break;
        // Index of the current mode in the list that query 4 walks: 0 digital, 1 analog.
        case 3: result = port->analogMode; break;
        case 4: {
            const int32_t offset = ps2_stubs::argS32(ctx, reg::a3);
            // Offset -1 asks for the number of modes, 0 and 1 for the mode at that index, and
            // anything past the end gives 0.
            result = offset == -1 ? 2 : offset == 0 ? 4 : offset == 1 ? 7 : 0;
            break;
        }
        default: break;
        }
    }
    setReturnS32(ctx, result);
}

void scePadInfoAct(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    int32_t result = 0;
    if (openPort(ctx) != nullptr) {
        const int32_t actuator = ps2_stubs::argS32(ctx, reg::a2);
        // A negative actuator number asks for the count, 2; numbers 0 and 1 exist and answer 1,
        // higher ones 0.
        result = actuator < 0 ? 2 : actuator <= 1 ? 1 : 0;
    }
    setReturnS32(ctx, result);
}

void scePadInfoPressMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(padPortMutex);
    // Tells whether pressure mode is available, which holds for any open port, not whether it is
    // switched on.
    setReturnU64(ctx, validPort(ctx) ? padPorts[argU32(ctx, reg::a0)].isOpen : 0);
}

void scePadGetFrameCount(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Answers the value before the increment, so the first call gets 0.
    setReturnS32(ctx, static_cast<int32_t>(padFrameCounter.fetch_add(1)));
}

void scePadGetModVersion(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0x200); }
// Must agree with validPort, which accepts ports 0 and 1 and slot 0 only.
void scePadGetPortMax(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 2); }
void scePadGetSlotMax(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 1); }
void scePadInfoComb(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }
// The actuator calls here and below report success without driving any motor.
void scePadSetActAlign(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 1); }
void scePadSetActDirect(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 1); }
void scePadSetVrefParam(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 1); }
void scePadSetWarningLevel(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnU64(ctx, 0); }

void scePadStateIntToStr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t state = argU32(ctx, reg::a0);
    // The number comes in a0 and the destination in a1. Texts 5 and 6 must match the state
    // constants that scePadGetState answers.
    const char* text = state == 0 ? "DISCONNECTED" : state == 1 ? "FINDPAD" : state == 5 ? "EXECCMD"
                       : state == 6 ? "STABLE" : "UNKNOWN";
    writePadText(rdram, ctx, text);
}

void scePadReqIntToStr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writePadText(rdram, ctx, argU32(ctx, reg::a0) == 0 ? "COMPLETE" : "BUSY");
}

}  // namespace ps2_stubs
