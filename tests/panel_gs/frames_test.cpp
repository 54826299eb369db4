// One headless ImGui frame per tab over a full GS history, a full log ring, set I/O registers and
// guest bytes: the frame must balance (ImGui asserts otherwise) and draw the state's values.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>

#include "panel/engine_panel.h"
#include "panel/panel_gs.h"
#include "panel/panel_tabs_later.h"
#include "panel/panel_views.h"
#include "panel_gs_fixture.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_runtime.h"
#include "tests/panel/headless_imgui.h"

namespace {

// Draws whole tabs in headless ImGui frames and searches the text they produce. The tests set
// state directly in a PS2Runtime, the log ring or the panel's views, draw through settledFrame or
// frame, and check which parts the text holds and, for some tabs, that drawing left the state
// behind them unchanged. Filters, pause flags and views outlive a test, so those switched on for
// one check are switched back afterwards.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// On failure the message carries the first 4000 characters of the drawn text, enough to see what
// came instead without flooding the output of a full ring.
#define EXPECT_DRAWN(text, part) EXPECT_TRUE(has(text, part)) << "missing: " << (part) << "\n" << (text).substr(0, 4000)
#define EXPECT_NOT_DRAWN(text, part) EXPECT_FALSE(has(text, part)) << "unexpected: " << (part)

TEST(GsTabFrame, RegistersDrawStateAndAFullHistoryNewestFirst) {
    HeadlessImGui imgui;
    PS2Runtime runtime;
    // One word shown in three forms: 0x0000000100000002 is 4294967298 in decimal and splits into a
    // low half of 2 and a high half of 1.
    storeGsRegister(runtime.memory.gsPrivilegedRegisters()->pmode, 0x0000000100000002ull);

    // At start the ring is empty and paused.
    std::string text = imgui.settledFrame([&] { drawGsPanel(&runtime); });
    EXPECT_DRAWN(text, "Ring entries: 0 / 512 (paused)");
    EXPECT_DRAWN(text, "history capture stopped");

    runtime.gs.setHistoryPaused(0);
    // 600 of these and the PRIM write make 601 entries for 512 places, so the oldest 89 drop out
    // and sequences 90 to 601 remain. The last value written is 599, which is 0x257.
    for (uint32_t i = 0; i < 600; ++i) runtime.gs.writeRegister(0x3B, i);  // TEXA
    runtime.gs.writeRegister(0x00, 6);  // PRIM: SPRITE
    text = imgui.settledFrame([&] { drawGsPanel(&runtime); });
    EXPECT_DRAWN(text, "GS private registers");
    EXPECT_DRAWN(text, "0x0000000100000002");
    EXPECT_DRAWN(text, "4294967298");
    EXPECT_DRAWN(text, "lo=0x00000002 hi=0x00000001");
    EXPECT_DRAWN(text, "SIGLBLID");
    EXPECT_DRAWN(text, "PRIM type=SPRITE");
    EXPECT_DRAWN(text, "Preferred source: has=0");
    EXPECT_DRAWN(text, "Context 0");
    EXPECT_DRAWN(text, "Context 1");
    EXPECT_DRAWN(text, "Ring entries: 512 / 512");
    EXPECT_NOT_DRAWN(text, "(paused)");
    EXPECT_DRAWN(text, "PRIM(0x00)=0x0000000000000006");
    EXPECT_DRAWN(text, "TEXA(0x3B)=0x0000000000000257");
    EXPECT_DRAWN(text, "601");  // seq keeps counting past 512

    // Draws only: no REG row passes.
    gsHistoryView().drawsOnly = true;
    text = imgui.settledFrame([&] { drawGsPanel(&runtime); });
    EXPECT_NOT_DRAWN(text, "TEXA(0x3B)=");
    // The view is shared with other tests, and a filter left on would hide their register rows.
    gsHistoryView().drawsOnly = false;

    // A dump from the tab's own state shows its path.
    ScopedWorkFolder work;
    writeGsDebugDump(runtime.memory, runtime.gs.debugSnapshot(), runtime.gs.copyHistory(), 0, false, false);
    text = imgui.settledFrame([&] { drawGsPanel(&runtime); });
    EXPECT_DRAWN(text, "Last dump copied to clipboard: " + gsHistoryView().lastGsDumpPath);
    EXPECT_NOT_DRAWN(text, "Dump failed");
}

TEST(GsTabFrame, ContextNodesStartClosedAndOpenOneAtATime) {
    HeadlessImGui imgui;
    const GsDebugSnapshot s = sampleSnapshot();
    const std::array<uint64_t, kGsPrivilegedRowCount> words{};
    // ImGui's log opens every tree node it writes, so the nodes' own open state is read instead.
    auto openState = [](const char* label) { return ImGui::GetStateStorage()->GetInt(ImGui::GetID(label), 0); };
    int open0 = -1, open1 = -1;
    imgui.frame([&] {
        drawGsStateSections(words, s);
        open0 = openState("Context 0");
        open1 = openState("Context 1");
    });
    EXPECT_EQ(open0, 0);
    EXPECT_EQ(open1, 0);
    imgui.frame([&] {
        // The flag is set before the sections are drawn, so the node is already open in this same
        // frame.
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Context 1"), 1);  // the user opens "Context 1"
        drawGsStateSections(words, s);
        open0 = openState("Context 0");
        open1 = openState("Context 1");
    });
    EXPECT_EQ(open0, 0);
    EXPECT_EQ(open1, 1);
    const std::string text = imgui.frame([&] { drawGsStateSections(words, s); });
    EXPECT_DRAWN(text, "TEX0 tbp0=0 tbw=0 psm=0x00 tw=8 th=7");
    // This TEST word was given to context 0, whose node is still closed; it is in the text because
    // the log opens the nodes it writes.
    EXPECT_DRAWN(text, "TEST: 0x000000000005000D");
    EXPECT_DRAWN(text, "ATE=1 ATST=6 AREF=0x00 AFAIL=0 DATE=0 DATM=0 ZTE=1 ZTST=2");
}

TEST(DmaIoTabFrame, RegistersAsGuestReadsSeeThemAndTheStoreUnchanged) {
    HeadlessImGui imgui;
    PS2Runtime runtime;
    // STR is bit 0x100. A guest read sees it cleared, so the stored 0x105 is drawn as 0x5 and must
    // not appear in full.
    runtime.memory.ioRegisters[0x10009000] = 0x00000105;  // VIF1_CHCR with STR
    runtime.memory.ioRegisters[0x1000A010] = 0x00123450;  // GIF_MADR
    const std::string text = imgui.settledFrame([&] { drawDmaIoTab(&runtime); });
    EXPECT_DRAWN(text, "DMA/VIF/GIF IO registers");
    EXPECT_DRAWN(text, "D_STAT");
    EXPECT_DRAWN(text, "0x1000E010");
    EXPECT_DRAWN(text, "IPU_TO_CHCR");
    EXPECT_DRAWN(text, "0x1000B400");
    EXPECT_DRAWN(text, "0x00000005");
    EXPECT_NOT_DRAWN(text, "0x00000105");
    EXPECT_DRAWN(text, "0x00123450");
    // The rows follow the register table's order, not the order in which a store of keys would
    // give them.
    EXPECT_LT(text.find("D_STAT"), text.find("IPU_TO_CHCR"));
    // The panel's read changes nothing: STR stays stored and no entry is created.
    EXPECT_EQ(runtime.memory.ioRegisters.at(0x10009000), 0x00000105u);
    EXPECT_EQ(runtime.memory.ioRegisters.count(0x10008000), 0u);
}

TEST(LogsTabFrame, AFullRingItsCountPauseAndFilter) {
    HeadlessImGui imgui;
    ScopedWorkFolder work;
    engineLogSetPaused(false);
    engineLogClear();
    for (int i = 0; i < 5000; ++i) engineLogAppend("line " + std::to_string(i) + "\n");
    std::string text = imgui.settledFrame([&] { drawLogsTab(nullptr); });
    EXPECT_DRAWN(text, "Runtime log ring buffer");
    EXPECT_DRAWN(text, "Entries: 4096 / 4096");
    EXPECT_NOT_DRAWN(text, "(paused)");
    EXPECT_DRAWN(text, "Aggressive call trace file: " + (std::filesystem::current_path() / "ps2_log.txt").string());
    EXPECT_DRAWN(text, "Captures RUNTIME_LOG(...) calls.");

    ImGuiTextFilter& filter = logFilter();
    // Writing to InputBuf alone changes nothing, because the filter matches against the terms that
    // Build splits out of it.
    std::strcpy(filter.InputBuf, "line 4999");
    filter.Build();
    engineLogSetPaused(true);
    text = imgui.settledFrame([&] { drawLogsTab(nullptr); });
    // The count stays at 4096 with one line visible: it tells the size of the ring, not the number
    // of matches.
    EXPECT_DRAWN(text, "Entries: 4096 / 4096 (paused)");
    EXPECT_DRAWN(text, "line 4999");
    EXPECT_NOT_DRAWN(text, "line 4998");
    filter.Clear();
    engineLogSetPaused(false);
}

TEST(MemoryTabFrame, LinesFromTheAddressWrapAndInvalidWindows) {
    HeadlessImGui imgui;
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize());
    // The values surround the printable range: 0x7E is still drawn as a tilde, while 0x7F, 0x80
    // and 0x00 become dots.
    const uint8_t bytes[] = {0x41, 0x20, 0x7E, 0x7F, 0x80, 0x00};
    std::memcpy(runtime.memory.getRDRAM() + 0x100000, bytes, sizeof bytes);
    DebugPanelState state;
    std::string text = imgui.settledFrame([&] { drawMemoryTab(state, &runtime); });
    EXPECT_DRAWN(text, "00100000: 41 20 7E 7F 80 00 00 00 00 00 00 00 00 00 00 00  |A ~.............|");
    // A fresh state shows 256 bytes from 0x00100000, that is 16 lines, and F0 is the offset of the
    // last.
    EXPECT_DRAWN(text, "001000F0: ");
    EXPECT_NOT_DRAWN(text, "00100100: ");

    // The address rounds down to FFFFFFF0 for drawing, and 20 bytes need two lines. The second
    // wraps past the top of the address space to 00000000, which is valid RAM again.
    state.memoryAddress = 0xFFFFFFF7;
    state.memoryBytes = 20;
    text = imgui.settledFrame([&] { drawMemoryTab(state, &runtime); });
    EXPECT_DRAWN(text, "FFFFFFF0: <invalid>");
    EXPECT_DRAWN(text, "00000000: 00 00");
    EXPECT_NOT_DRAWN(text, "00000010: ");
    EXPECT_EQ(state.memoryAddress, 0xFFFFFFF7u);

    state.memoryBytes = 10000;
    imgui.frame([&] { drawMemoryTab(state, &runtime); });
    // Drawing writes the clamped size back to the state, so the field shows the size in use.
    EXPECT_EQ(state.memoryBytes, 4096u);

    // No guest memory: every line is invalid and nothing is read.
    state.memoryAddress = 0x00100000;
    state.memoryBytes = 32;
    text = imgui.settledFrame([&] { drawMemoryTabFrom(state, nullptr, 0, 0, 0); });
    EXPECT_DRAWN(text, "00100000: <invalid>");
    EXPECT_DRAWN(text, "00100010: <invalid>");
}

TEST(MemoryTabFrame, TheAddressFieldTakesHexadecimalDigits) {
    HeadlessImGui imgui;
    DebugPanelState state;
    auto body = [&] { drawMemoryTabFrom(state, nullptr, 0x00200004, 0x01FFFFF0, 0x00300000); };
    imgui.frame([&] {
        // The focus goes to the next item drawn, which has to be the address field. ImGui grants
        // it in a later frame, hence the extra frame before the digits are typed.
        ImGui::SetKeyboardFocusHere();
        body();
    });
    imgui.frame(body);
    // The characters wait in ImGui's input queue, and the two frames that follow let the field
    // take them in.
    for (const char c : std::string("0010A0B7")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    imgui.frame(body);
    imgui.frame(body);
    EXPECT_EQ(state.memoryAddress, 0x0010A0B7u);
    const std::string text = imgui.frame(body);
    EXPECT_DRAWN(text, "0010A0B0: <invalid>");
}

}  // namespace
