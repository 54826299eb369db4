// The bodies of the panel's GS, DMA/IO, Logs and Memory tabs. Each runs inside its tab item of the
// "Runtime Debugger" window, only while that tab is selected.
#pragma once

struct DebugPanelState;
class PS2Runtime;

void drawGsPanel(PS2Runtime* runtime);
void drawDmaIoTab(PS2Runtime* runtime);
void drawLogsTab(PS2Runtime* runtime);
void drawMemoryTab(DebugPanelState& state, PS2Runtime* runtime);
