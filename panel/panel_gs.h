// The GS tab's drawing routines, for the tab body and the tests.
#pragma once

#include <array>
#include <cstdint>

#include "gs/gs_history.h"
#include "panel/panel_views.h"

class PS2Runtime;

void drawGsContextNode(const char* label, const DrawContext& context);
// The register table, the draw-state lines and the two context nodes.
void drawGsStateSections(const std::array<uint64_t, kGsPrivilegedRowCount>& words, const GsDebugSnapshot& s);
// The "GS history" section: counts, clear, pause, dump, filters, status lines and the table.
void drawGsHistorySection(PS2Runtime& runtime, const GsDebugSnapshot& snapshot);
