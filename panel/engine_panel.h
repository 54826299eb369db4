// The engine panel ("Runtime Debugger"), drawn inside the game window and opened with F12.
#pragma once

#include <cstdint>

class PS2Runtime;

// The panel's state, owned by main and handed to the panel hooks as their user pointer.
struct DebugPanelState {
    uint8_t initialised = 0;
    uint8_t open = 0;
    uint8_t registersShown = 1;
    uint32_t memoryViewAddress = 0x100000;
    uint32_t memoryViewBytes = 256;
};

void setupPanelImGui(DebugPanelState& state);
// F12 toggles the panel; while open it draws the "Runtime Debugger" window.
void drawRuntimeDebugger(DebugPanelState& state, PS2Runtime* runtime);
void shutdownPanelImGui(DebugPanelState& state);
