// The GS tab's history section: the ring's fill, clear, pause and dump controls, the two filters
// and the history table, newest entry first.
#include <vector>

#include "panel/imgui_compat.h"
#include "panel/panel_gs.h"
#include "panel/panel_table.h"
#include "panel/panel_views.h"
#include "runtime/ps2_runtime.h"

// Copies the history out of the GS state once per frame, then lets the controls and the table work
// on that copy. Calls that read or change the live history are each preceded by waitForVifIdle.
// The filter choices and the last dump's result live in the shared GsHistoryView and so last from
// frame to frame, while the rows and the pause flag are fetched anew.
void drawGsHistorySection(PS2Runtime& runtime, const GsDebugSnapshot& snapshot) {
    PS2Memory& memory = runtime.memory;
    GsState& gs = runtime.gs;
    GsHistoryView& view = gsHistoryView();

    ImGui::SeparatorText("GS history");
    memory.waitForVifIdle();
    bool paused = gs.historyPaused() != 0;
    memory.waitForVifIdle();
    std::vector<GsHistoryEntry> rows = gs.copyHistory();
    // Entries are copied oldest first, so the last one carries the newest frame; an empty history
    // uses 0.
    uint32_t latestFrame = rows.empty() ? 0 : rows.back().frameIndex;

    ImGui::Text("Ring entries: %zu / 512%s", rows.size(), paused ? " (paused)" : "");
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Clear GS history")) {
        memory.waitForVifIdle();
        gs.clearHistory();
        // The local copy is emptied too, so the table and a dump further down agree with the
        // cleared history in this same frame.
        rows.clear();
        latestFrame = 0;
    }
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Checkbox("Pause capture", &paused)) {
        memory.waitForVifIdle();
        gs.setHistoryPaused(paused ? 1 : 0);
    }
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Dump GS TXT")) {
        writeGsDebugDump(memory, snapshot, rows, latestFrame, view.currentFrameOnly, view.drawsOnly);
    }
    if (paused) {
        ImGui::SameLine(0.0f, -1.0f);
        ImGui::TextDisabled("history capture stopped");
    }
    // A changed filter affects the table below at once; the dump button above has already run with
    // the earlier choice.
    ImGui::Checkbox("Current frame only", &view.currentFrameOnly);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Checkbox("Draws only", &view.drawsOnly);
    if (!view.lastGsDumpPath.empty()) ImGui::TextDisabled("Last dump copied to clipboard: %s", view.lastGsDumpPath.c_str());
    if (!view.lastGsDumpError.empty())
        ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "Dump failed: %s", view.lastGsDumpError.c_str());

    panel_table::Table table{"gs_history", static_cast<int>(kGsHistoryColumns), panel_table::kScrollingBoth, 260.0f,
                             {"Seq", "Frame", "Tick", "Kind", "Prim", "Ctx", "FBP/PSM", "ZBP/PSM", "TEST", "ALPHA",
                              "TEX0", "XY", "Z", "A", "GIF/REG/XFER", "Present"}};
    if (!table) return;
    // One buffer serves every cell, since it is refilled before each use.
    char cell[kGsHistoryCellSize];
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (!gsHistoryRowShown(*it, latestFrame, view.currentFrameOnly, view.drawsOnly)) continue;
        panel_table::row();
        for (size_t column = 0; column < kGsHistoryColumns; ++column) {
            formatGsHistoryCell(*it, column, cell);
            panel_table::cellText(cell);
        }
    }
}
