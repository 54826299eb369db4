// The Memory tab: 16 to 4,096 guest bytes from a typed address or the last dispatched thread's pc,
// sp or gp, as lines of 16 bytes in hexadecimal and as text. Only guest RAM and the scratchpad are
// read; every other line shows as invalid.
#include <cstdio>

#include "panel/engine_panel.h"
#include "panel/imgui_compat.h"
#include "panel/panel_tabs_later.h"
#include "panel/panel_views.h"
#include "runtime/ps2_runtime.h"
#include "stubs/stub_convention.h"

const uint8_t* memoryLineBytes(uint8_t* rdram, uint32_t address) {
    if (rdram == nullptr) return nullptr;
    // The register windows (0x10000000 up: I/O, VU memory, GS, BIOS) are no RAM mirror, and an
    // address only the TLB could map (bit 30 set outside the scratchpad) shows as no memory
    // rather than as the first byte of RAM.
    const bool scratchpad = (address & 0x7FFFC000u) == ps2_stubs::kGuestScratchpadBase;
    if (!scratchpad && ((address & 0x1FFFFFFFu) >= 0x10000000u || (address & 0x40000000u) != 0)) return nullptr;
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address);
    return p.window >= 16 ? p.host : nullptr;
}

void formatMemoryLine(const uint8_t* bytes, char (&hex)[49], char (&text)[17]) {
    for (size_t i = 0; i < 16; ++i) {
        std::snprintf(hex + 3 * i, sizeof hex - 3 * i, "%02X ", bytes[i]);
        text[i] = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
    }
    text[16] = '\0';
}

void drawMemoryTabFrom(DebugPanelState& state, uint8_t* rdram, uint32_t pc, uint32_t sp, uint32_t gp) {
    ImGui::InputScalar("Address", ImGuiDataType_U32, &state.memoryAddress, nullptr, nullptr, "%08X",
                       ImGuiInputTextFlags_CharsHexadecimal);
    uint32_t bytes = state.memoryBytes;
    ImGui::InputScalar("Bytes", ImGuiDataType_U32, &bytes, nullptr, nullptr, "%u", 0);
    state.memoryBytes = clampMemoryBytes(bytes);
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("PC")) state.memoryAddress = pc;
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("SP")) state.memoryAddress = sp;
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("GP")) state.memoryAddress = gp;
    ImGui::Separator();

    const uint32_t start = state.memoryAddress & ~0xFu;
    const uint32_t count = clampMemoryBytes(state.memoryBytes);
    char hex[49];
    char text[17];
    for (uint32_t offset = 0; offset < count; offset += 16) {
        const uint32_t address = start + offset;
        const uint8_t* line = memoryLineBytes(rdram, address);
        if (line == nullptr) {
            ImGui::Text("%08X: <invalid>", address);
            continue;
        }
        formatMemoryLine(line, hex, text);
        ImGui::Text("%08X: %s |%s|", address, hex, text);
    }
}

void drawMemoryTab(DebugPanelState& state, PS2Runtime* runtime) {
    if (runtime == nullptr) {
        drawMemoryTabFrom(state, nullptr, 0, 0, 0);
        return;
    }
    drawMemoryTabFrom(state, runtime->memory.getRDRAM(), runtime->lastGuestPc.load(std::memory_order_relaxed),
                      runtime->lastGuestSp.load(std::memory_order_relaxed),
                      runtime->lastGuestGp.load(std::memory_order_relaxed));
}
