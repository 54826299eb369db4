#include "panel/engine_panel.h"

#include "host/raylib.h"

// The panel's Dear ImGui windows are not built yet: the state follows set-up, shutdown and the
// F12 toggle, and nothing is drawn.
void setupPanelImGui(DebugPanelState& state) {
    if (state.initialised == 0) state.initialised = 1;
}

void drawRuntimeDebugger(DebugPanelState& state, PS2Runtime*) {
    if (IsKeyPressed(KEY_F12)) state.open = state.open ? 0 : 1;
}

void shutdownPanelImGui(DebugPanelState& state) {
    if (state.initialised == 1) state.initialised = 0;
}
