// The tabs' buttons and checkboxes, pressed through ImGui's own item activation: what each one
// changes in the GS history, the log ring, the clipboard, the dump folder and the Memory view.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "panel/engine_panel.h"
#include "panel/panel_tabs_later.h"
#include "panel/panel_views.h"
#include "panel_gs_fixture.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_runtime.h"
#include "tests/panel/headless_imgui.h"

namespace {

// Presses the items of the GS, Logs and Memory tabs in a headless ImGui context and checks the
// state behind them. A test wraps its tab in a body lambda; press runs that lambda in two frames
// and returns the text of the second, which has then searches for a part. The GS view, the log
// view and the log ring are reached through functions rather than owned by a test, so a test sets
// up what it needs and resets the view it changed at its end.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Queues the item's activation in one frame; the item is pressed in the next, whose text returns.
std::string press(HeadlessImGui& imgui, const char* label, const std::function<void()>& body) {
    imgui.frame([&] {
        // GetID hashes the label against the ID stack at this point, so the item must be drawn by
        // body under the same stack. An item inside a pushed ID would have another hash and would
        // not be pressed.
        ImGui::ActivateItem(ImGui::GetID(label));
        body();
    });
    return imgui.frame(body);
}

TEST(GsHistoryControls, ClearPauseFiltersAndDump) {
    HeadlessImGui imgui;
    ScopedWorkFolder work;
    PS2Runtime runtime;
    auto body = [&] { drawGsPanel(&runtime); };
    imgui.frame(body);
    EXPECT_EQ(runtime.gs.historyPaused(), 1);
    // The checkbox flips the paused flag from 1 to 0. Recording must be on before the writes
    // below, or the count of 5 could not be reached.
    press(imgui, "Pause capture", body);
    EXPECT_EQ(runtime.gs.historyPaused(), 0);
    for (uint32_t i = 0; i < 5; ++i) runtime.gs.writeRegister(0x3B, i);

    // Clear: the count line was drawn before the press, the table of the same frame is empty.
    std::string text = press(imgui, "Clear GS history", body);
    EXPECT_TRUE(has(text, "Ring entries: 5 / 512")) << text;
    EXPECT_FALSE(has(text, "TEXA(0x3B)="));
    EXPECT_TRUE(runtime.gs.copyHistory().empty());
    EXPECT_EQ(runtime.gs.historyPaused(), 0);  // clearing keeps recording on
    runtime.gs.writeRegister(0x3B, 9);
    ASSERT_EQ(runtime.gs.copyHistory().size(), 1u);
    // Clearing restarts the numbering too: after five entries the next one would otherwise carry
    // sequence 6.
    EXPECT_EQ(runtime.gs.copyHistory()[0].sequence, 1u);
    EXPECT_EQ(runtime.gs.copyHistory()[0].frameIndex, 0u);

    // Both filters stay on until the end of the test, so the dump below has to name them in its
    // header and apply them to its rows.
    press(imgui, "Draws only", body);
    EXPECT_TRUE(gsHistoryView().drawsOnly);
    press(imgui, "Current frame only", body);
    EXPECT_TRUE(gsHistoryView().currentFrameOnly);

    press(imgui, "Dump GS TXT", body);
    const std::string path = gsHistoryView().lastGsDumpPath;
    ASSERT_FALSE(path.empty()) << gsHistoryView().lastGsDumpError;
    EXPECT_STREQ(ImGui::GetClipboardText(), path.c_str());
    const std::string dump = readFile(path);
    EXPECT_TRUE(has(dump, "filters: currentFrameOnly=1 drawsOnly=1\n")) << dump;
    EXPECT_EQ(dump.substr(dump.size() - 9), "\tpresent\n");  // the REG entry is filtered out

    press(imgui, "Pause capture", body);
    EXPECT_EQ(runtime.gs.historyPaused(), 1);
    // The paused state is read from a frame drawn wholly after the press, since a press frame can
    // draw its count line before the button acts, as with Clear above.
    text = imgui.frame(body);
    // The count is of the ring, not of the rows shown: the one REG entry is counted although the
    // draws filter hides it.
    EXPECT_TRUE(has(text, "Ring entries: 1 / 512 (paused)")) << text;
    EXPECT_TRUE(has(text, "history capture stopped"));
    gsHistoryView() = GsHistoryView{};
}

TEST(LogsControls, ClearPauseCopyDumpAndItsFailure) {
    HeadlessImGui imgui;
    ScopedWorkFolder work;
    // Capture is switched on before the ring is emptied and filled, so that it holds exactly these
    // two lines whatever ran earlier in the process.
    engineLogSetPaused(false);
    engineLogClear();
    engineLogAppend("first vif\n");
    engineLogAppend("second");
    auto body = [&] { drawLogsTab(nullptr); };
    imgui.frame(body);

    press(imgui, "Copy visible", body);
    const std::string oldestFirst = ImGui::GetClipboardText();
    // The stored line already ends in a newline and the copy adds no second one.
    EXPECT_TRUE(has(oldestFirst, "\tfirst vif\n")) << oldestFirst;
    EXPECT_LT(oldestFirst.find("first"), oldestFirst.find("second"));
    press(imgui, "Latest first", body);
    press(imgui, "Copy visible", body);
    const std::string newestFirst = ImGui::GetClipboardText();
    EXPECT_GT(newestFirst.find("first"), newestFirst.find("second"));

    press(imgui, "Dump logs TXT", body);
    const std::string path = logsView().lastLogDumpPath;
    ASSERT_FALSE(path.empty()) << logsView().lastLogDumpError;
    EXPECT_STREQ(ImGui::GetClipboardText(), path.c_str());
    EXPECT_TRUE(has(readFile(path), "entries=2\n"));  // oldest first whatever the view's order
    EXPECT_LT(readFile(path).find("first"), readFile(path).find("second"));
    std::string text = imgui.frame(body);
    EXPECT_TRUE(has(text, "Last dump: " + path)) << text;

    // A file in the dump folder's place: the failure is shown, the last path is gone.
    std::filesystem::remove_all("ps2_debug_dumps");
    // The folder had to be removed first, because a plain file cannot be created over a directory.
    std::ofstream("ps2_debug_dumps") << "x";
    press(imgui, "Dump logs TXT", body);
    text = imgui.frame(body);
    EXPECT_TRUE(has(text, "Dump failed: ")) << text;
    EXPECT_FALSE(has(text, "Last dump: "));
    EXPECT_TRUE(logsView().lastLogDumpPath.empty());

    press(imgui, "Pause capture", body);
    EXPECT_TRUE(engineLogPaused());
    // Appending while paused leaves the ring alone, so the count below stays at 2.
    engineLogAppend("dropped");
    text = imgui.frame(body);
    EXPECT_TRUE(has(text, "Entries: 2 / 4096 (paused)")) << text;
    press(imgui, "Pause capture", body);
    EXPECT_FALSE(engineLogPaused());

    press(imgui, "Clear logs", body);
    EXPECT_TRUE(engineLogSnapshot().empty());
    logsView() = LogsView{};
}

TEST(MemoryControls, RegisterButtonsMoveTheViewInTheFrameOfThePress) {
    HeadlessImGui imgui;
    DebugPanelState state;
    // No guest memory is passed: the line's address prefix is drawn even without bytes, and the
    // test looks at nothing else.
    auto body = [&] { drawMemoryTabFrom(state, nullptr, 0x00200004, 0x01FFFFF0, 0x00300008); };
    struct Case {
        const char* button;
        uint32_t address;
        const char* firstLine;
    };
    // The view keeps the register's exact address while its first line is rounded down to 16
    // bytes: 0x00200004 starts at 00200000.
    for (const Case c : {Case{"PC", 0x00200004, "00200000: "}, Case{"SP", 0x01FFFFF0, "01FFFFF0: "},
                         Case{"GP", 0x00300008, "00300000: "}}) {
        const std::string text = press(imgui, c.button, body);
        EXPECT_EQ(state.memoryAddress, c.address) << c.button;
        EXPECT_TRUE(has(text, c.firstLine)) << c.button << "\n" << text;
    }
}

}  // namespace
