// The GS, DMA/IO, Logs and Memory tab bodies: they have no content yet and draw nothing.
#include "panel/panel_tabs_later.h"

void drawGsPanel(PS2Runtime*) {}
void drawDmaIoTab(PS2Runtime*) {}
void drawLogsTab(PS2Runtime*) {}
void drawMemoryTab(DebugPanelState&, PS2Runtime*) {}
