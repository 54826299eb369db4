// The DMA/IO tab: 21 DMA, VIF and GIF I/O registers as guest reads return them, copied from the
// register store under its lock (the guest's writes may reshape the store meanwhile).
#include "panel/imgui_compat.h"
#include "panel/panel_table.h"
#include "panel/panel_tabs_later.h"
#include "panel/panel_views.h"
#include "runtime/ps2_runtime.h"

void drawDmaIoTabFrom(const uint32_t* values) {
    ImGui::SeparatorText("DMA/VIF/GIF IO registers");
    panel_table::Table table{"ioregs", 3, panel_table::kPlain, 0.0f, {"Name", "Addr", "Value"}};
    if (!table) return;
    for (size_t i = 0; i < kDmaIoRegisterCount; ++i) {
        panel_table::row();
        panel_table::cellText(dmaIoRegisterTable[i].name);
        panel_table::cell("0x%08X", static_cast<unsigned>(dmaIoRegisterTable[i].address));
        panel_table::cell("0x%08X", static_cast<unsigned>(values[i]));
    }
}

void drawDmaIoTab(PS2Runtime* runtime) {
    uint32_t addresses[kDmaIoRegisterCount];
    uint32_t values[kDmaIoRegisterCount] = {};
    for (size_t i = 0; i < kDmaIoRegisterCount; ++i) addresses[i] = dmaIoRegisterTable[i].address;
    if (runtime != nullptr) runtime->memory.copyIoRegisters(addresses, kDmaIoRegisterCount, values);
    drawDmaIoTabFrom(values);
}
