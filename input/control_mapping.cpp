/*
 * Builds the table that says which keys, mouse inputs and controller buttons drive each control,
 * which control latches and whether the right stick is inverted. buildControlMappingFrom starts
 * from the defaults in kPadControls, lets the GVR_ settings replace them entry by entry, and
 * collects what was set, refused or bound twice in a text report. An entry that cannot be used
 * leaves its control as it was. buildControlMapping does this once with the process environment,
 * prints the report and keeps the result for isKeyMapped and mouseCodesInUse, so settings changed
 * after the first call have no effect.
 */
#include "input/control_mapping.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "input/detail/settings.h"

// The row number is the control's index in keyCodes, keyNames, padButton and padButtonName, so the
// order is fixed. Rows with a controller button must fill the first kButtonControlCount places,
// because the default button name is read there without a null check. Default keys go through
// parseKeyList and have to be names it accepts.
const std::array<PadControl, kControlCount> kPadControls = {{
    {"cross", 0x4000, "MOUSE_LEFT", "A"},
    {"circle", 0x2000, "E", "B"},
    {"square", 0x8000, "Q", "X"},
    {"triangle", 0x1000, "F", "Y"},
    {"l1", 0x0400, "LEFT_CONTROL", "LB"},
    {"r1", 0x0800, "MOUSE_RIGHT", "RB"},
    {"l2", 0x0100, "C", "LT"},
    {"r2", 0x0200, "G", "RT"},
    {"l3", 0x0002, "KP_8", "LS"},
    {"r3", 0x0004, "KP_9", "RS"},
    {"start", 0x0008, "ESCAPE", "START"},
    {"select", 0x0001, "TAB", "BACK"},
    {"up", 0x0010, "UP", "DPAD_UP"},
    {"down", 0x0040, "DOWN", "DPAD_DOWN"},
    {"left", 0x0080, "LEFT", "DPAD_LEFT"},
    {"right", 0x0020, "RIGHT", "DPAD_RIGHT"},
    {"move_up", 0, "W", nullptr},
    {"move_down", 0, "S", nullptr},
    {"move_left", 0, "A", nullptr},
    {"move_right", 0, "D", nullptr},
    {"camera_up", 0, "I", nullptr},
    {"camera_down", 0, "K", nullptr},
    {"camera_left", 0, "J", nullptr},
    {"camera_right", 0, "L", nullptr},
}};

namespace {

using input_detail::startsWithOne;

struct NamedCode {
    const char* name;
    int32_t code;
};

// Gamepad buttons in raylib's numbering.
constexpr NamedCode kPadButtonNames[] = {
    {"A", 7}, {"B", 6}, {"X", 8}, {"Y", 5}, {"LB", 9}, {"RB", 11}, {"LT", 10}, {"RT", 12},
    {"LS", 16}, {"RS", 17}, {"START", 15}, {"BACK", 13},
    {"DPAD_UP", 1}, {"DPAD_DOWN", 3}, {"DPAD_LEFT", 4}, {"DPAD_RIGHT", 2},
};

// Letters and digits are missing because parseKeyList handles single characters itself. The seven
// mouse entries, 4096 to 4102, have consecutive codes, as mouseText turns the distance from
// kMouseCodeBase into a bit number.
constexpr NamedCode kKeyNames[] = {
    {"MOUSE_LEFT", 4096}, {"MOUSE_RIGHT", 4097}, {"MOUSE_MIDDLE", 4098}, {"MOUSE_X1", 4099},
    {"MOUSE_X2", 4100}, {"WHEEL_UP", 4101}, {"WHEEL_DOWN", 4102},
    {"SPACE", 32}, {"ESCAPE", 256}, {"ENTER", 257}, {"TAB", 258}, {"BACKSPACE", 259},
    {"INSERT", 260}, {"DELETE", 261}, {"RIGHT", 262}, {"LEFT", 263}, {"DOWN", 264}, {"UP", 265},
    {"PAGE_UP", 266}, {"PAGE_DOWN", 267}, {"HOME", 268}, {"END", 269}, {"SCROLL_LOCK", 281},
    {"F1", 290}, {"F2", 291}, {"F3", 292}, {"F4", 293}, {"F5", 294}, {"F6", 295}, {"F7", 296},
    {"F8", 297}, {"F9", 298}, {"F10", 299}, {"F11", 300}, {"F12", 301},
    {"LEFT_SHIFT", 340}, {"LEFT_CONTROL", 341}, {"LEFT_ALT", 342}, {"LEFT_SUPER", 343},
    {"RIGHT_SHIFT", 344}, {"RIGHT_CONTROL", 345}, {"RIGHT_ALT", 346}, {"RIGHT_SUPER", 347},
    {"MENU", 348}, {"APOSTROPHE", 39}, {"COMMA", 44}, {"MINUS", 45}, {"PERIOD", 46},
    {"SLASH", 47}, {"SEMICOLON", 59}, {"EQUAL", 61}, {"LEFT_BRACKET", 91}, {"BACKSLASH", 92},
    {"RIGHT_BRACKET", 93}, {"GRAVE", 96}, {"WORLD_2", 162},
    {"KP_0", 320}, {"KP_1", 321}, {"KP_2", 322}, {"KP_3", 323}, {"KP_4", 324}, {"KP_5", 325},
    {"KP_6", 326}, {"KP_7", 327}, {"KP_8", 328}, {"KP_9", 329}, {"KP_DECIMAL", 330},
    {"KP_DIVIDE", 331}, {"KP_MULTIPLY", 332}, {"KP_SUBTRACT", 333}, {"KP_ADD", 334},
    {"KP_ENTER", 335}, {"KP_EQUAL", 336},
};

// Reasons are put in brackets behind the key's name in the report, so they read as part of a
// sentence.
constexpr const char* kFunctionKeysReason =
    "kept for F1 F2 ReShade, F3 drawing dump, F6 VU1 exact check, F7 wireframe, F8 free camera, "
    "F9 black box, F11 full screen, F12 engine panel";
constexpr const char* kDigitReason = "kept for the free camera's points";

// The reason a key code may stand in no list, or null when it is free.
const char* reservedReason(int32_t code) {
    // Of the function keys, 293, 294 and 299 (F4, F5 and F10) are not listed and can be assigned.
    switch (code) {
    case 290: case 291: case 292: case 295: case 296: case 297: case 298: case 300: case 301:
        return kFunctionKeysReason;
    case 342: case 346: return "kept for Alt+Enter (full screen)";
    case 343: case 347: return "the Windows key opens the Start menu";
    default: return nullptr;
    }
}

// Takes the array by reference, so one function serves tables of any length. The comparison is
// exact and the tables are in capitals, so callers pass the name through upperAscii first. No row
// uses -1, which leaves it free to mean "not found".
template <size_t N>
int32_t findCode(const NamedCode (&table)[N], std::string_view name) {
    for (const NamedCode& row : table)
        if (name == row.name) return row.code;
    return -1;
}

// Changes a to z only, so the result does not depend on the locale.
std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string joined(const std::vector<std::string>& names, const char* separator) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += separator;
        out += names[i];
    }
    return out;
}

// Formats twice: the first call only measures, the second writes. For 5 characters the buffer is 6
// long to hold the terminating zero, which the final resize drops. The arguments go on to a C
// variadic function, so strings must be passed as c_str().
template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0) return;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<size_t>(n));
    out += text;
}

// Control names must match exactly, in lower case. `count` limits the search: the pad setting
// looks only at the rows that have a button.
int controlIndex(std::string_view name, int count) {
    for (int i = 0; i < count; ++i)
        if (name == kPadControls[static_cast<size_t>(i)].name) return i;
    return -1;
}

// The entries of a "name=value;..." setting: name trimmed, value as written; hasValue false
// for an entry without "=". Empty entries are skipped.
struct Entry {
    std::string text;
    std::string name;
    std::string value;
    bool hasValue = false;
};

// " cross = E ; ;up" gives two entries: one named "cross" with the value " E", and one with the
// text "up" and no value. Only the first "=" splits, so any later one stays in the value.
std::vector<Entry> settingEntries(const char* value) {
    std::vector<Entry> entries;
    for (std::string& piece : splitTrimmed(value, ';')) {
        if (piece.empty()) continue;
        Entry e;
        e.text = piece;
        const size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            e.hasValue = true;
            e.name = trimWhitespace(std::string_view(piece).substr(0, eq));
            e.value = piece.substr(eq + 1);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

void applyKeys(ControlMapping& m, const char* value, int& keysSet, std::string& report) {
    for (const Entry& e : settingEntries(value)) {
        // An entry without "=" and one with an unknown name end up the same, as row -1.
        const int row = e.hasValue ? controlIndex(e.name, kControlCount) : -1;
        if (row < 0) {
            appendf(report, "[gvr] keys: '%s' not understood, ignored\n", e.text.c_str());
            continue;
        }
        std::vector<int32_t> codes;
        std::vector<std::string> names;
        std::string reason;
        // Parsed into local lists, so a refused entry leaves the control's keys alone. One bad key
        // refuses the whole list.
        if (parseKeyList(e.value, codes, names, reason)) {
            // The new list replaces the old keys and does not add to them. If a control is named
            // twice, the later valid entry wins and both are counted.
            m.keyCodes[static_cast<size_t>(row)] = std::move(codes);
            m.keyNames[static_cast<size_t>(row)] = std::move(names);
            ++keysSet;
        } else {
            const PadControl& c = kPadControls[static_cast<size_t>(row)];
            appendf(report, "[gvr] keys: %s refused: %s; kept %s\n", c.name, reason.c_str(), c.defaultKeys);
        }
    }
}

void applyPadButtons(ControlMapping& m, const char* value, int& buttonsSet, std::string& report) {
    for (const Entry& e : settingEntries(value)) {
        const int row = e.hasValue ? controlIndex(e.name, kButtonControlCount) : -1;
        if (row < 0) {
            appendf(report, "[gvr] pad: '%s' not understood, ignored\n", e.text.c_str());
            continue;
        }
        const std::string name = upperAscii(trimWhitespace(e.value));
        // -1 stands both for NONE and for an unknown name, so the check below has to look at the
        // name as well. NONE is a valid choice and leaves the control without a button.
        const int32_t button = name == "NONE" ? -1 : findCode(kPadButtonNames, name);
        const size_t r = static_cast<size_t>(row);
        if (name != "NONE" && button < 0) {
            appendf(report, "[gvr] pad: %s refused: '%s' unknown; kept %s\n", kPadControls[r].name,
                    name.c_str(), kPadControls[r].defaultPadButton);
            continue;
        }
        m.padButton[r] = button;
        m.padButtonName[r] = name;
        ++buttonsSet;
    }
}

// All whitespace is dropped and the case ignored, so " L1 " selects l1. An empty value, "0" or
// "off" leaves the latch off without a line in the report.
void applyToggle(ControlMapping& m, const char* value, std::string& report) {
    std::string clean;
    for (const char* p = value; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isspace(c)) continue;
        clean += static_cast<char>(std::tolower(c));
    }
    if (clean.empty() || clean == "0" || clean == "off") return;
    // Only these ten can latch; start, select and the directions are reported as unknown.
    static constexpr int kLatchable[] = {kCross, kCircle, kSquare, kTriangle, kL1, kR1, kL2, kR2, kL3, kR3};
    for (int row : kLatchable) {
        const size_t r = static_cast<size_t>(row);
        if (clean != kPadControls[r].name) continue;
        // The mask gets the bit of a single control, because the search stops at the first match.
        m.toggleMask = kPadControls[r].ps2Bit;
        appendf(report,
                "[gvr] toggle: %s (key %s, controller %s): one press holds it down, the next lets it go\n",
                kPadControls[r].name, joined(m.keyNames[r], "+").c_str(), m.padButtonName[r].c_str());
        return;
    }
    appendf(report, "[gvr] toggle: '%s' unknown (only cross ... r3); off\n", clean.c_str());
}

// Does more than its name says: besides the text for the report it fills m.mouseCodes, so it must
// run even if nobody reads the text, and only after the keys are final.
std::string mouseText(ControlMapping& m, const EnvironmentLookup& environment) {
    std::string items;
    for (size_t row = 0; row < kControlCount; ++row) {
        for (size_t k = 0; k < m.keyCodes[row].size(); ++k) {
            const int32_t code = m.keyCodes[row][k];
            if (code < kMouseCodeBase || code > kMouseCodeBase + 6) continue;
            // The code kMouseCodeBase + 5, for example, sets bit 5, the value 32.
            m.mouseCodes |= 1u << (code - kMouseCodeBase);
            if (!items.empty()) items += ", ";
            items += m.keyNames[row][k] + "=" + kPadControls[row].name;
        }
    }
    if (items.empty()) return items;
    const bool mouseLook = startsWithOne(environment("GVR_MOUSE_LOOK"));
    return "; mouse: " + items +
           (mouseLook ? " (they count only while the pointer is taken: click in the game window; that click "
                        "does nothing else)"
                      : " (MOUSE LOOK off: they count only while the game window has the focus and the pointer "
                        "is over it)");
}

// Only reports; the shared binding stays and works for both controls. Each pair is compared once,
// so a key shared by three controls gives three lines.
void reportConflicts(const ControlMapping& m, std::string& report) {
    for (size_t i = 0; i < kControlCount; ++i)
        for (size_t j = i + 1; j < kControlCount; ++j)
            for (size_t a = 0; a < m.keyCodes[i].size(); ++a)
                for (int32_t b : m.keyCodes[j])
                    if (m.keyCodes[i][a] == b)
                        appendf(report, "[gvr] keys: %s does both %s and %s\n", m.keyNames[i][a].c_str(),
                                kPadControls[i].name, kPadControls[j].name);
    // Controls set to NONE all hold -1 and must not count as sharing a button.
    for (size_t i = 0; i < kButtonControlCount; ++i)
        for (size_t j = i + 1; j < kButtonControlCount; ++j)
            if (m.padButton[i] != -1 && m.padButton[i] == m.padButton[j])
                appendf(report, "[gvr] pad: %s does both %s and %s\n", m.padButtonName[i].c_str(),
                        kPadControls[i].name, kPadControls[j].name);
}

}  // namespace

// Text made up of blanks only gives an empty string.
std::string trimWhitespace(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// Empty pieces are kept, so "a,,b" gives three and an empty text gives one. The callers here skip
// the empty ones.
std::vector<std::string> splitTrimmed(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            pieces.push_back(trimWhitespace(text.substr(start)));
            return pieces;
        }
        pieces.push_back(trimWhitespace(text.substr(start, at - start)));
        start = at + 1;
    }
}

// All or nothing: on false both lists are empty and `reason` says why; on true `reason` is not
// touched. NONE succeeds with one name but no code, so the lists can differ in length, and loops
// that use both must count by `codes`.
bool parseKeyList(std::string_view text, std::vector<int32_t>& codes, std::vector<std::string>& names,
                  std::string& reason) {
    codes.clear();
    names.clear();
    const std::string upper = upperAscii(trimWhitespace(text));
    if (upper == "NONE") {
        names.emplace_back("NONE");
        return true;
    }
    for (std::string& key : splitTrimmed(upper, ',')) {
        // Tolerates a stray comma, as in "E,,Q" or "E,".
        if (key.empty()) continue;
        int32_t code = -1;
        const char* refusal = nullptr;
        if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
            // raylib's codes for letters and digits equal their ASCII values, so "E" is 69.
            code = key[0];
        } else if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
            // Of the digits only 0 can be assigned; 1 to 9 are refused.
            if (key[0] == '0') code = 48;
            else refusal = kDigitReason;
        } else {
            // A single character that is neither letter nor digit is unknown even if the key
            // exists: ";" has to be written as SEMICOLON.
            code = key.size() == 1 ? -1 : findCode(kKeyNames, key);
            if (code < 0) refusal = "unknown";
            else refusal = reservedReason(code);
        }
        if (refusal != nullptr) {
            reason = key + " (" + refusal + ")";
            codes.clear();
            names.clear();
            return false;
        }
        codes.push_back(code);
        names.push_back(std::move(key));
    }
    // Reached with a value such as "" or ",". Leaving a control without keys takes an explicit
    // NONE.
    if (codes.empty()) {
        reason = "no key";
        names.clear();
        return false;
    }
    return true;
}

ControlMapping buildControlMappingFrom(const EnvironmentLookup& environment, std::string& report) {
    ControlMapping m;
    // -1 means no button.
    m.padButton.fill(-1);
    for (size_t row = 0; row < kControlCount; ++row) {
        std::string unused;
        // The defaults take the same route as the settings, which fills codes and names alike.
        parseKeyList(kPadControls[row].defaultKeys, m.keyCodes[row], m.keyNames[row], unused);
        // The rows beyond have a null button name, which must not reach findCode or std::string.
        if (row < kButtonControlCount) {
            m.padButton[row] = findCode(kPadButtonNames, kPadControls[row].defaultPadButton);
            m.padButtonName[row] = kPadControls[row].defaultPadButton;
        }
    }
    m.swapCrossCircle = startsWithOne(environment("GVR_PAD_SWAP"));
    m.rightStickFactorX = startsWithOne(environment("GVR_PAD_INVERT_X")) ? -1.0f : 1.0f;
    m.rightStickFactorY = startsWithOne(environment("GVR_PAD_INVERT_Y")) ? -1.0f : 1.0f;
    int keysSet = 0, buttonsSet = 0;
    // Keys and buttons come before the toggle, whose report line quotes the names finally bound.
    if (const char* keys = environment("GVR_KEYS")) applyKeys(m, keys, keysSet, report);
    if (const char* buttons = environment("GVR_PAD_BUTTONS")) applyPadButtons(m, buttons, buttonsSet, report);
    if (const char* toggle = environment("GVR_TOGGLE")) applyToggle(m, toggle, report);
    const std::string mouse = mouseText(m, environment);

    std::string keysLine = "[gvr] keys:";
    for (size_t row = 0; row < kControlCount; ++row)
        keysLine += std::string(" ") + kPadControls[row].name + "=" + joined(m.keyNames[row], "+");
    // The assembled line is passed as an argument and not as the format, so a percent sign in it
    // is printed as it is.
    appendf(report, "%s (%d set in the launcher%s)\n", keysLine.c_str(), keysSet, mouse.c_str());
    std::string padLine = "[gvr] pad:";
    for (size_t row = 0; row < kButtonControlCount; ++row)
        padLine += std::string(" ") + kPadControls[row].name + "=" + m.padButtonName[row];
    appendf(report, "%s (%d set in the launcher; cross/circle swap %s, right stick inverted x %s y %s)\n",
            padLine.c_str(), buttonsSet, m.swapCrossCircle ? "on" : "off",
            m.rightStickFactorX < 0.0f ? "on" : "off", m.rightStickFactorY < 0.0f ? "on" : "off");
    reportConflicts(m, report);
    return m;
}

// The static is initialised once, even if several threads make the first call together; the others
// wait for it. The reference stays valid for the rest of the run.
const ControlMapping& buildControlMapping() {
    static const ControlMapping mapping = [] {
        std::string report;
        ControlMapping m = buildControlMappingFrom([](const char* name) { return std::getenv(name); }, report);
        std::fputs(report.c_str(), stdout);
        // Makes the report appear at once even when stdout is buffered, for example when it goes
        // to a file.
        std::fflush(stdout);
        return m;
    }();
    return mapping;
}

// Searches every control's keys, mouse codes included. The first call may be the one that builds
// the mapping and prints the report.
bool isKeyMapped(int32_t code) {
    for (const std::vector<int32_t>& codes : buildControlMapping().keyCodes)
        for (int32_t c : codes)
            if (c == code) return true;
    return false;
}

uint32_t mouseCodesInUse() { return buildControlMapping().mouseCodes; }
