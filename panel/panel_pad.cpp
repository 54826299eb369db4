// The PAD tab: the injected pad state, both pad ports (slot 0) and the 32 bytes of each port's
// last read, from one copy of the pad layer's state.
#include <cstdio>

#include "panel/panel_table.h"
#include "panel/panel_tabs.h"

namespace {

// Draws one pad snapshot as text: the injected state, a table row for each of two ports, and the
// bytes of each port's last read. drawPadTab takes the snapshot and drawPadTabFrom works from that
// copy alone. Button words are active low, and pressedButtonList turns them into names through the
// mask table that starts here.
struct PadButtonBitName {
    uint16_t mask;
    const char* name;
};
// Entry i holds the mask of bit i, so all 16 bits have a name, and this order is also the order of
// the printed list. The "bits:" line at the end of the tab repeats it by hand and must be kept in
// step.
constexpr PadButtonBitName padButtonBitNames[16] = {
    {0x0001, "Select"}, {0x0002, "L3"},     {0x0004, "R3"},       {0x0008, "Start"},
    {0x0010, "Up"},     {0x0020, "Right"},  {0x0040, "Down"},     {0x0080, "Left"},
    {0x0100, "L2"},     {0x0200, "R2"},     {0x0400, "L1"},       {0x0800, "R1"},
    {0x1000, "Triangle"}, {0x2000, "Circle"}, {0x4000, "Cross"},  {0x8000, "Square"},
};

// The injected flag wins when both are set; "fallback" means that neither is.
const char* padSource(const PadPortSnapshot& port) {
    if (port.lastFromInjected) return "override";
    if (port.lastFromHost) return "backend";
    return "fallback";
}

}  // namespace

// For example, 0xBFFE has bits 0 and 14 clear and gives "Select, Cross"; 0xFFFF gives "none" and
// 0x0000 lists all sixteen.
std::string pressedButtonList(uint16_t word) {
    std::string text;
    for (const PadButtonBitName& b : padButtonBitNames) {
        if (word & b.mask) continue;  // active low: a 0 bit is held
        if (!text.empty()) text += ", ";
        text += b.name;
    }
    return text.empty() ? "none" : text;
}

std::string padDataLine(const uint8_t* bytes) {
    // 32 bytes at 3 characters each, plus the NUL, make 97. Each snprintf ends with a NUL that the
    // next one overwrites; the last starts at 93 with exactly 4 bytes left. The caller must supply
    // 32 readable bytes.
    char line[97] = {};
    for (size_t i = 0; i < 32; ++i) std::snprintf(line + 3 * i, sizeof line - 3 * i, "%02X ", bytes[i]);
    return line;
}

void drawPadTabFrom(const PadSnapshot& s) {
    ImGui::SeparatorText("PAD global state");
    // The injected sticks are kept as rx, ry, lx, ly.
    ImGui::Text("override=%u readLogCount=%d", s.injectedActive, s.readLogCount);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Text("override buttons=0x%04X lx=%u ly=%u rx=%u ry=%u", s.injectedButtons, s.injectedSticks[2],
                s.injectedSticks[3], s.injectedSticks[0], s.injectedSticks[1]);
    ImGui::Text("override pressed: %s", pressedButtonList(s.injectedButtons).c_str());
    // The cells below must follow the order of these 15 labels. The table lives in the if
    // statement, so it ends before the next separator is drawn.
    if (panel_table::Table table{"pad_ports", 15, panel_table::kPlain, 0.0f,
                                 {"Port", "Slot", "Open", "Mode", "Pressure", "Req", "DMA", "Read#", "ReadAddr",
                                  "Source", "Buttons raw", "Pressed", "LX/LY", "RX/RY", "Mask"}}) {
        for (size_t p = 0; p < 2; ++p) {
            const PadPortSnapshot& port = s.ports[p];
            panel_table::row();
            panel_table::cell("%zu", p);
            panel_table::cell("%zu", size_t{0});
            panel_table::cell("%u", port.isOpen);
            panel_table::cellText(port.analogMode ? "analog" : "digital");
            panel_table::cell("%u", port.pressureMode);
            panel_table::cell("0x%08X", port.reqState);
            panel_table::cell("0x%08X", port.dmaAddress);
            panel_table::cell("%u", port.readCount);
            panel_table::cell("0x%08X", port.lastReadAddress);
            panel_table::cellText(padSource(port));
            panel_table::cell("0x%04X", port.lastButtons);
            panel_table::cellText(pressedButtonList(port.lastButtons));
            // Sticks as the pad layer keeps them: rx, ry, lx, ly.
            panel_table::cell("%u/%u", port.lastSticks[2], port.lastSticks[3]);
            panel_table::cell("%u/%u", port.lastSticks[0], port.lastSticks[1]);
            panel_table::cell("0x%04X", port.buttonMask);
        }
    }
    ImGui::SeparatorText("Last scePadRead bytes");
    for (size_t p = 0; p < 2; ++p) {
        // The bytes are printed even when ok is 0, so check ok before reading anything into them.
        ImGui::Text("port=%zu slot=%zu ok=%u data:", p, size_t{0}, s.ports[p].hasRead);
        ImGui::SameLine(0.0f, -1.0f);
        ImGui::TextUnformatted(padDataLine(s.ports[p].lastStatus).c_str());
    }
    ImGui::SeparatorText("PS2 active-low button layout");
    ImGui::TextUnformatted("byte[2:3] raw is active-low: 0 means pressed, 1 means released.");
    ImGui::TextUnformatted("bits: Select,L3,R3,Start,Up,Right,Down,Left,L2,R2,L1,R1,Triangle,Circle,Cross,Square");
}

void drawPadTab() { drawPadTabFrom(snapshotPadState()); }
