// The engine panel ("Runtime Debugger"), drawn inside the game window and opened with F12.
#pragma once

#include <cstdint>
#include <functional>

class PS2Runtime;

// The panel's state, owned by main and handed to the panel hooks as their user pointer.
struct DebugPanelState {
    uint8_t initialised = 0;
    uint8_t open = 1;
    uint8_t registers = 1;  // the "Registers" menu item: the CPU tab's register table and COP0 line
    uint32_t memoryAddress = 0x00100000;
    uint32_t memoryBytes = 256;
};

void setupPanelImGui(DebugPanelState* state);
// F12 toggles the panel; while open it draws the "Runtime Debugger" window.
void drawRuntimeDebugger(DebugPanelState* state, PS2Runtime* runtime);
void shutdownPanelImGui(DebugPanelState* state);
// The window alone, inside an ImGui frame that the caller has begun (the frame above, or a test).
void drawPanelWindow(DebugPanelState* state, PS2Runtime* runtime);
// One tab item: its body runs only while the tab is selected; an exception thrown by the body is
// shown in the tab and written once to the log, and the frame goes on.
void drawPanelTab(const char* label, const std::function<void()>& body);
