// The engine panel's frame: set-up and shutdown of the ImGui back end, F12, the "Runtime
// Debugger" window with its menu and its eleven tabs. Only the selected tab's body runs; an
// exception inside a body is shown in that tab and written to the log, and the game goes on.
#include "panel/engine_panel.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "host/raylib.h"
#include "panel/imgui_compat.h"
#include "panel/imgui_raylib.h"
#include "panel/panel_tabs.h"
#include "panel/panel_tabs_later.h"
#include "runtime/engine_log.h"

namespace {

// The last failure of each tab, logged once until the tab draws again without one.
std::map<std::string, std::string>& tabFailures() {
    static std::map<std::string, std::string> failures;
    return failures;
}

void reportTabFailure(const char* label, const std::string& what) {
    ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "This tab failed: %s", what.c_str());
    std::string& last = tabFailures()[label];
    if (last == what) return;
    last = what;
    const std::string line = std::string("[panel] tab \"") + label + "\" failed: " + what + "\n";
    std::fputs(line.c_str(), stderr);
    engineLogAppend(line);
}

}  // namespace

void drawPanelTab(const char* label, const std::function<void()>& body) {
    if (!ImGui::BeginTabItem(label, nullptr, 0)) return;
    try {
        body();
        tabFailures().erase(label);
    } catch (const std::exception& e) {
        reportTabFailure(label, e.what());
    } catch (...) {
        reportTabFailure(label, "unknown exception");
    }
    ImGui::EndTabItem();
}

void setupPanelImGui(DebugPanelState* state) {
    if (state->initialised != 0) return;
    imguiRaylibSetup(true);
    state->initialised = 1;
}

void shutdownPanelImGui(DebugPanelState* state) {
    if (state->initialised != 1) return;
    imguiRaylibShutdown();
    state->initialised = 0;
}

void drawPanelWindow(DebugPanelState* state, PS2Runtime* runtime) {
    ImGui::SetNextWindowSize(ImVec2(780.0f, 620.0f), ImGuiCond_FirstUseEver);
    bool open = state->open != 0;
    if (ImGui::Begin("Runtime Debugger", &open, ImGuiWindowFlags_MenuBar)) {
        if (ImGui::BeginMenuBar()) {
            bool registers = state->registers != 0;
            if (ImGui::MenuItem("Registers", nullptr, &registers, true)) state->registers = registers ? 1 : 0;
            ImGui::EndMenuBar();
        }
        if (ImGui::BeginTabBar("debug-tabs", 0)) {
            drawPanelTab("CPU", [&] { drawCpuTab(*state, runtime); });
            drawPanelTab("Threads", [&] { drawThreadsTab(runtime); });
            drawPanelTab("Kernel", [&] { drawKernelTab(runtime); });
            drawPanelTab("IOP/SIF", [&] { drawIopSifTab(runtime); });
            drawPanelTab("RPC History", [&] { drawRpcHistoryTab(runtime); });
            drawPanelTab("PAD", [&] { drawPadTab(); });
            drawPanelTab("File/CD", [&] { drawFileCdTab(runtime); });
            drawPanelTab("GS", [&] { drawGsPanel(runtime); });
            drawPanelTab("DMA/IO", [&] { drawDmaIoTab(runtime); });
            drawPanelTab("Logs", [&] { drawLogsTab(runtime); });
            drawPanelTab("Memory", [&] { drawMemoryTab(*state, runtime); });
            ImGui::EndTabBar();
        }
    }
    ImGui::End();
    state->open = open ? 1 : 0;
}

void drawRuntimeDebugger(DebugPanelState* state, PS2Runtime* runtime) {
    if (state->initialised != 1) return;
    if (IsKeyPressed(KEY_F12)) state->open = state->open ? 0 : 1;
    if (state->open == 0) return;
    imguiRaylibBegin();
    drawPanelWindow(state, runtime);
    imguiRaylibEnd();
}
