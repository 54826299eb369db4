// The GS tab: the privileged registers, the draw state and the two drawing contexts from one
// snapshot of the GS state, then the history section (panel_gs_history.cpp).
#include "panel/imgui_compat.h"
#include "panel/panel_gs.h"
#include "panel/panel_table.h"
#include "panel/panel_tabs_later.h"
#include "panel/panel_views.h"
#include "runtime/ps2_runtime.h"

void drawGsContextNode(const char* label, const DrawContext& context) {
    if (!ImGui::TreeNode(label)) return;
    const GsContextLines lines = gsContextLines(context);
    for (const std::string& line : lines.fields) ImGui::Text("%s", line.c_str());
    ImGui::Text("%s", lines.test.c_str());
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Text("%s", lines.testFields.c_str());
    for (const std::string& line : lines.words) ImGui::Text("%s", line.c_str());
    ImGui::TreePop();
}

void drawGsStateSections(const std::array<uint64_t, kGsPrivilegedRowCount>& words, const GsDebugSnapshot& s) {
    ImGui::SeparatorText("GS private registers");
    if (panel_table::Table table{"gspriv", 4, panel_table::kPlain, 0.0f, {"Reg", "Hex64", "Dec", "Split"}}) {
        for (size_t i = 0; i < kGsPrivilegedRowCount; ++i) {
            const uint64_t word = words[i];
            panel_table::row();
            panel_table::cellText(gsPrivilegedRows[i].label);
            panel_table::cell("0x%016llX", static_cast<unsigned long long>(word));
            panel_table::cell("%llu", static_cast<unsigned long long>(word));
            panel_table::cell("lo=0x%08X hi=0x%08X", static_cast<unsigned>(word), static_cast<unsigned>(word >> 32));
        }
    }
    ImGui::SeparatorText("GS draw state");
    for (const std::string& line : gsDrawStateLines(s)) ImGui::Text("%s", line.c_str());
    drawGsContextNode("Context 0", s.contexts[0]);
    drawGsContextNode("Context 1", s.contexts[1]);
}

void drawGsPanel(PS2Runtime* runtime) {
    if (runtime == nullptr) return;
    runtime->memory.waitForVifIdle();
    const GsDebugSnapshot snapshot = runtime->gs.debugSnapshot();
    // Each row reads its word once, without a lock, so its three value cells agree.
    drawGsStateSections(readGsPrivilegedWords(*runtime->memory.gsPrivilegedRegisters()), snapshot);
    drawGsHistorySection(*runtime, snapshot);
}
