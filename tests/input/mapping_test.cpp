// The control mapping: key-list strings to key codes, the settings of the launcher with their
// report and conflict lines, and the mapping the process builds once from its environment.
#include <gtest/gtest.h>

#include "input/control_mapping.h"
#include "tests/input/input_fixture.h"

namespace {

using input_test::contains;

// One text for parseKeyList. The codes are compared only when ok is true, and a null namesOrReason
// leaves the reason of a failure unchecked.
struct KeyListCase {
    const char* text;
    bool ok;
    std::vector<int32_t> codes;
    const char* namesOrReason;  // names joined by "+" on success, the reason on failure
};

// Names match in either case, and blanks around them are dropped. One bad name refuses the entire
// list: "space,f1" leaves no codes, not even 32. Empty pieces are skipped, so "a,,a" gives 65
// twice, but a list with nothing else in it fails with "no key". The word "none" works only alone,
// which is why "none,a" is refused.
TEST(KeyList, TextsBecomeCodesOrAReason) {
    const KeyListCase cases[] = {
        {"mouse_left, space", true, {4096, 32}, "MOUSE_LEFT+SPACE"},
        {" none ", true, {}, "NONE"},
        {"NoNe", true, {}, "NONE"},
        {"q", true, {81}, "Q"},
        {"0", true, {48}, "0"},
        {"kp_5", true, {325}, "KP_5"},
        {"F10", true, {299}, "F10"},
        {"wheel_up,wheel_down", true, {4101, 4102}, "WHEEL_UP+WHEEL_DOWN"},
        {"a,,a", true, {65, 65}, "A+A"},
        {"world_2,kp_equal,menu", true, {162, 336, 348}, "WORLD_2+KP_EQUAL+MENU"},
        {"5", false, {}, "5 (kept for the free camera's points)"},
        {"f1", false, {}, "F1 (kept for F1 F2 ReShade, F3 drawing dump, F6 VU1 exact check, F7 wireframe, F8 free "
                          "camera, F9 black box, F11 full screen, F12 engine panel)"},
        {"space,f1", false, {}, nullptr},
        {"right_alt", false, {}, "RIGHT_ALT (kept for Alt+Enter (full screen))"},
        {"left_super", false, {}, "LEFT_SUPER (the Windows key opens the Start menu)"},
        {"jump", false, {}, "JUMP (unknown)"},
        {"!", false, {}, "! (unknown)"},
        {"", false, {}, "no key"},
        {",,", false, {}, "no key"},
        {"none,a", false, {}, "NONE (unknown)"},
    };
    for (const KeyListCase& c : cases) {
        // Both outputs start with leftovers. The 99 must be gone after success and failure alike,
        // and "stale" would show up in the joined names, so appending to old contents fails the
        // case.
        std::vector<int32_t> codes{99};
        std::vector<std::string> names{"stale"};
        std::string reason;
        EXPECT_EQ(parseKeyList(c.text, codes, names, reason), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(codes, c.codes) << c.text;
            std::string joined;
            for (const std::string& n : names) joined += (joined.empty() ? "" : "+") + n;
            EXPECT_EQ(joined, c.namesOrReason) << c.text;
        } else {
            EXPECT_TRUE(codes.empty()) << c.text;
            if (c.namesOrReason) {
                EXPECT_EQ(reason, c.namesOrReason) << c.text;
            }
        }
    }
}

TEST(KeyList, SplittingKeepsEmptyPiecesAndTrimsOnlyBlanks) {
    // Four separators give five pieces: the text after the last comma counts even when it is
    // empty.
    EXPECT_EQ(splitTrimmed("a, b ,,\tc\r\n,", ','), (std::vector<std::string>{"a", "b", "", "c", ""}));
    EXPECT_EQ(splitTrimmed("", ';'), std::vector<std::string>{""});
    // A vertical tab is not a blank here. Trimming stops at it, so the space behind it survives
    // while the one before the newline goes.
    EXPECT_EQ(trimWhitespace(" \t\v x \n"), "\v x");
}

// Builds a mapping from the given variables; answers the report.
std::string build(const input_test::Env& env, ControlMapping* out = nullptr) {
    // The report comes back through the reference parameter below, so these cases can read it as a
    // string without capturing stdout.
    std::string report;
    ControlMapping m = buildControlMappingFrom(
        [&](const char* name) -> const char* {
            // A name absent from env answers null, as getenv does for an unset variable, which
            // keeps "unset" apart from "set to an empty string".
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second;
        },
        report);
    // The whole mapping is replaced, so a test may pass the same object to several builds without
    // settings of an earlier one remaining.
    if (out) *out = m;
    return report;
}

TEST(Mapping, DefaultsPrintTheirTwoLines) {
    ControlMapping m;
    EXPECT_EQ(build({}, &m),
              "[gvr] keys: cross=MOUSE_LEFT circle=E square=Q triangle=F l1=LEFT_CONTROL r1=MOUSE_RIGHT l2=C r2=G "
              "l3=KP_8 r3=KP_9 start=ESCAPE select=TAB up=UP down=DOWN left=LEFT right=RIGHT move_up=W move_down=S "
              "move_left=A move_right=D camera_up=I camera_down=K camera_left=J camera_right=L (0 set in the "
              "launcher; mouse: MOUSE_LEFT=cross, MOUSE_RIGHT=r1 (MOUSE LOOK off: they count only while the game "
              "window has the focus and the pointer is over it))\n"
              "[gvr] pad: cross=A circle=B square=X triangle=Y l1=LB r1=RB l2=LT r2=RT l3=LS r3=RS start=START "
              "select=BACK up=DPAD_UP down=DPAD_DOWN left=DPAD_LEFT right=DPAD_RIGHT (0 set in the launcher; "
              "cross/circle swap off, right stick inverted x off y off)\n");
    // Bit n stands for key code 4096 + n: MOUSE_LEFT is bit 0 and MOUSE_RIGHT bit 1, together 0x3.
    EXPECT_EQ(m.mouseCodes, 0x3u);
    // Pad buttons are kept under raylib's numbers: 7 is the lower face button (A), 6 the right one
    // (B) and 2 the D-pad's right.
    EXPECT_EQ(m.padButton[kCross], 7);
    EXPECT_EQ(m.padButton[kRight], 2);
    EXPECT_EQ(m.toggleMask, 0);
}

TEST(Mapping, KeySettingsAreTakenRefusedOrIgnoredWithTheirLines) {
    struct Case {
        const char* keys;
        const char* line;       // a line the report must hold (empty: none of the three kinds)
        const char* keysLine;   // a part of the keys line
    };
    // Control names are case-sensitive although key names are not, so "Cross=SPACE" is ignored.
    // When a control is set twice the last setting wins, yet both are counted in "2 set". Refused
    // and ignored settings are not counted. Semicolons part the settings, commas the keys within
    // one.
    const Case cases[] = {
        {"cross=none", "", "cross=NONE circle=E"},
        {"cross=f1", "[gvr] keys: cross refused: F1 (kept for F1 F2 ReShade, F3 drawing dump, F6 VU1 exact check, "
                     "F7 wireframe, F8 free camera, F9 black box, F11 full screen, F12 engine panel); kept MOUSE_LEFT\n",
         "cross=MOUSE_LEFT circle"},
        {"square=5", "[gvr] keys: square refused: 5 (kept for the free camera's points); kept Q\n", "square=Q "},
        {"cross=", "[gvr] keys: cross refused: no key; kept MOUSE_LEFT\n", "(0 set"},
        {"Cross=SPACE", "[gvr] keys: 'Cross=SPACE' not understood, ignored\n", "cross=MOUSE_LEFT "},
        {"cross SPACE", "[gvr] keys: 'cross SPACE' not understood, ignored\n", "(0 set"},
        {"jump=SPACE", "[gvr] keys: 'jump=SPACE' not understood, ignored\n", "(0 set"},
        {"circle=SPACE;circle=ENTER", "", "circle=ENTER square=Q"},
        {" ; circle = space ;", "", "circle=SPACE square"},
        {"circle=SPACE;circle=ENTER", "", "(2 set in the launcher"},
        {"cross=mouse_left, space", "", "cross=MOUSE_LEFT+SPACE circle"},
    };
    for (const Case& c : cases) {
        const std::string report = build({{"GVR_KEYS", c.keys}});
        if (c.line[0] != '\0') {
            EXPECT_TRUE(contains(report, c.line)) << c.keys << "\n" << report;
        }
        else EXPECT_FALSE(contains(report, "refused") || contains(report, "not understood")) << c.keys << "\n" << report;
        // Checked for the refused cases too: the default key must still stand in the printed
        // mapping, not just in the refusal's "kept" text.
        EXPECT_TRUE(contains(report, c.keysLine)) << c.keys << "\n" << report;
    }
}

TEST(Mapping, ConflictsAreReportedAndBothControlsKeepTheInput) {
    ControlMapping m;
    std::string report = build({{"GVR_KEYS", "square=W"}}, &m);
    EXPECT_TRUE(contains(report, "[gvr] pad: cross=A")) << report;
    // Searching for the last "[gvr]" also proves the order: the conflict line closes the report,
    // after the pad line.
    EXPECT_TRUE(report.size() > 0 && report.substr(report.rfind("[gvr]")) == "[gvr] keys: W does both square and move_up\n")
        << report;
    EXPECT_EQ(m.keyCodes[kSquare], std::vector<int32_t>{87});
    EXPECT_EQ(m.keyCodes[kMoveUp], std::vector<int32_t>{87});

    // A control set to NONE takes part in no conflict; equal codes inside one list are none.
    report = build({{"GVR_KEYS", "cross=none;circle=e,e"}});
    EXPECT_FALSE(contains(report, "does both")) << report;

    report = build({{"GVR_PAD_BUTTONS", "circle=A"}});
    EXPECT_TRUE(contains(report, "[gvr] pad: A does both cross and circle\n")) << report;
    // Both buttons are now -1. Equal numbers alone must not make a conflict, or two controls set
    // to none would be reported.
    report = build({{"GVR_PAD_BUTTONS", "cross=none;circle=none"}});
    EXPECT_FALSE(contains(report, "does both")) << report;
}

TEST(Mapping, PadButtonSettings) {
    ControlMapping m;
    // Four outcomes in one string: cross is taken despite the blanks and the small letter, move_up
    // is ignored because it has no entry among the pad's buttons, circle is refused for an unknown
    // button, and select is cleared to -1.
    std::string report = build({{"GVR_PAD_BUTTONS", "cross = b;move_up=A;circle=Z;select=none"}}, &m);
    EXPECT_EQ(m.padButton[kCross], 6);
    EXPECT_EQ(m.padButtonName[kCross], "B");
    EXPECT_EQ(m.padButton[kSelect], -1);
    EXPECT_EQ(m.padButton[kCircle], 6);  // refused: keeps B
    EXPECT_TRUE(contains(report, "[gvr] pad: 'move_up=A' not understood, ignored\n")) << report;
    EXPECT_TRUE(contains(report, "[gvr] pad: circle refused: 'Z' unknown; kept B\n")) << report;
    EXPECT_TRUE(contains(report, "select=NONE up=DPAD_UP")) << report;
    EXPECT_TRUE(contains(report, "(2 set in the launcher;")) << report;
    // The refused circle kept B, the button cross has just been given, so conflicts are judged on
    // the final mapping and not on the settings alone.
    EXPECT_TRUE(contains(report, "[gvr] pad: B does both cross and circle\n")) << report;
}

TEST(Mapping, ToggleSwapAndInversion) {
    struct Case {
        input_test::Env env;
        // The bit is the one a pad read clears for that button: l1 is 0x0400, and holding it turns
        // ffff into fbff.
        uint16_t toggleMask;
        const char* line;  // a line the report holds; null: no toggle line at all
    };
    // Blanks inside the toggle's name are dropped as well, so " L 1 " means l1. An unknown name is
    // reported and leaves the toggle off, while "OFF", "0" and an empty text turn it off silently.
    // The toggle line names the keys in force, so with cross moved by GVR_KEYS it must say
    // SPACE+ENTER and not the default.
    const Case cases[] = {
        {{{"GVR_TOGGLE", " L 1 "}}, 0x0400,
         "[gvr] toggle: l1 (key LEFT_CONTROL, controller LB): one press holds it down, the next lets it go\n"},
        {{{"GVR_TOGGLE", "start"}}, 0, "[gvr] toggle: 'start' unknown (only cross ... r3); off\n"},
        {{{"GVR_TOGGLE", "OFF"}}, 0, nullptr},
        {{{"GVR_TOGGLE", "0"}}, 0, nullptr},
        {{{"GVR_TOGGLE", ""}}, 0, nullptr},
        {{{"GVR_TOGGLE", "cross"}, {"GVR_KEYS", "cross=space,enter"}}, 0x4000, "(key SPACE+ENTER, controller A)"},
        {{{"GVR_PAD_SWAP", "10"}}, 0, "cross/circle swap on, right stick inverted x off y off)\n"},
        {{{"GVR_PAD_SWAP", "yes"}}, 0, "cross/circle swap off,"},
        {{{"GVR_PAD_INVERT_X", "1"}}, 0, "right stick inverted x on y off)\n"},
        {{{"GVR_PAD_INVERT_Y", "1"}}, 0, "right stick inverted x off y on)\n"},
    };
    for (const Case& c : cases) {
        ControlMapping m;
        const std::string report = build(c.env, &m);
        EXPECT_EQ(m.toggleMask, c.toggleMask) << report;
        if (c.line) {
            EXPECT_TRUE(contains(report, c.line)) << report;
        }
        else EXPECT_FALSE(contains(report, "toggle")) << report;
    }
    ControlMapping m;
    build({{"GVR_PAD_SWAP", "1"}, {"GVR_PAD_INVERT_X", "1"}}, &m);
    EXPECT_TRUE(m.swapCrossCircle);
    // The factor multiplies the axis: full right, 1.0, becomes -1.0, which a pad read gives as
    // byte 1 in place of 255.
    EXPECT_EQ(m.rightStickFactorX, -1.0f);
    EXPECT_EQ(m.rightStickFactorY, 1.0f);
}

TEST(Mapping, MouseCodesAndTheirNote) {
    ControlMapping m;
    std::string report = build({{"GVR_KEYS", "circle=wheel_up"}, {"GVR_MOUSE_LOOK", "1"}}, &m);
    // WHEEL_UP is code 4101, hence bit 5 (0x20), added to the 0x3 of the two default mouse
    // buttons.
    EXPECT_EQ(m.mouseCodes, 0x23u);
    // The note lists the mouse inputs in the order of the controls, not of the codes, so WHEEL_UP
    // for circle stands before MOUSE_RIGHT for r1.
    EXPECT_TRUE(contains(report, "(1 set in the launcher; mouse: MOUSE_LEFT=cross, WHEEL_UP=circle, MOUSE_RIGHT=r1 "
                                 "(they count only while the pointer is taken: click in the game window; that click "
                                 "does nothing else))\n"))
        << report;
    // Moving cross and r1 to keys removes both default mouse inputs, and the mouse note must then
    // vanish from the line altogether.
    report = build({{"GVR_KEYS", "cross=space;r1=e"}}, &m);
    EXPECT_EQ(m.mouseCodes, 0u);
    EXPECT_TRUE(contains(report, "camera_right=L (2 set in the launcher)\n")) << report;
}

// This needs a child process, because the mapping is built once and an earlier use in this process
// would fix it before the variables are set.
TEST(Mapping, TheProcessBuildsItOnceFromItsEnvironment) {
    const std::string out = input_test::inChild({{"GVR_KEYS", "start=space"}, {"GVR_TOGGLE", "r3"}}, [] {
        // The queries run before the explicit build and must already see the environment's
        // settings. With start moved to SPACE, 32 is mapped and 256 (ESCAPE) no longer is, which
        // gives "10".
        const bool space = isKeyMapped(32), escape = isKeyMapped(256);
        const uint32_t mouse = mouseCodesInUse();
        // By now the mapping exists, so this call must not print the report a second time.
        buildControlMapping();
        return std::to_string(space) + std::to_string(escape) + " " + std::to_string(mouse);
    });
    EXPECT_EQ(out.substr(0, out.find('\n')), "10 3");
    // The report is printed once, in its order.
    const size_t toggle = out.find("[gvr] toggle: r3");
    const size_t keys = out.find("[gvr] keys: cross=");
    const size_t pad = out.find("[gvr] pad: cross=");
    ASSERT_NE(toggle, std::string::npos) << out;
    EXPECT_LT(toggle, keys);
    EXPECT_LT(keys, pad);
    EXPECT_EQ(out.find("[gvr] keys: cross=", keys + 1), std::string::npos) << out;
}

}  // namespace
