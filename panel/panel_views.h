// The pure parts of the panel's GS, DMA/IO, Logs and Memory tabs: the name tables, the register
// tables, the texts of the GS tab's lines and cells, the log and GS text dumps, and the Memory
// tab's lines. The tab bodies (panel_gs_tab.cpp, panel_gs_history.cpp, panel_dma_io_tab.cpp,
// panel_logs_tab.cpp, panel_memory_tab.cpp) draw from these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "gs/gs_history.h"
#include "runtime/engine_log.h"

struct GsPrivilegedBlock;
class PS2Memory;
struct ImGuiTextFilter;
struct DebugPanelState;

// ---- name tables -----------------------------------------------------------------------------

extern const char* const gsPrimTypeNames[7];
extern const char* const gsHistoryKindNames[5];
extern const char* const gifFlgNames[4];
// The names above by value; "?" outside each table.
const char* gsPrimTypeName(uint32_t type);
const char* gsHistoryKindName(uint32_t kind);
const char* gifFlgName(uint32_t flg);
// The GS general register at an 8-bit address; "?" for an address without a name. Never null.
const char* gsRegisterName(uint32_t address);

// ---- GS tab: registers and draw state --------------------------------------------------------

inline constexpr size_t kGsPrivilegedRowCount = 11;
struct GsPrivilegedRow {
    const char* label;
    uint32_t address;
};
// PMODE ... SIGLBLID with their guest addresses, in the order of the table and the dump.
extern const GsPrivilegedRow gsPrivilegedRows[kGsPrivilegedRowCount];
// The words of the rows, each read once from the block, without a lock and without side effects.
std::array<uint64_t, kGsPrivilegedRowCount> readGsPrivilegedWords(const GsPrivilegedBlock& block);

// The six "GS draw state" lines and the lines of a context node (the TEST line is two texts drawn
// on one line: the word, then its fields).
std::array<std::string, 6> gsDrawStateLines(const GsDebugSnapshot& s);
struct GsContextLines {
    std::array<std::string, 5> fields;  // FRAME, ZBUF, SCISSOR, TEX0, XYOFFSET
    std::string test, testFields;
    std::array<std::string, 4> words;  // ALPHA, TEX1, CLAMP, FBA
};
GsContextLines gsContextLines(const DrawContext& c);

// ---- GS tab: history view --------------------------------------------------------------------

inline constexpr size_t kGsHistoryColumns = 16;
// The history view's and the dump's row filter.
bool gsHistoryRowShown(const GsHistoryEntry& e, uint32_t latestFrame, bool currentFrameOnly, bool drawsOnly);
// One cell text of a history row ("-" where the column does not apply to the entry's kind),
// into a fixed buffer: the table formats up to 8,192 cells a frame without allocating.
inline constexpr size_t kGsHistoryCellSize = 160;
void formatGsHistoryCell(const GsHistoryEntry& e, size_t column, char (&out)[kGsHistoryCellSize]);
// The sixteen cells of a row, in column order.
std::array<std::string, kGsHistoryColumns> gsHistoryCells(const GsHistoryEntry& e);

// The history view's options and the last GS dump's texts, kept for the life of the process.
struct GsHistoryView {
    bool currentFrameOnly = false;
    bool drawsOnly = false;
    std::string lastGsDumpPath;
    std::string lastGsDumpError;
};
GsHistoryView& gsHistoryView();

// ---- GS text dump ----------------------------------------------------------------------------

void writeGsContextText(std::ostream& out, const char* label, const DrawContext& c);
// The whole dump text: header, registers, draw state, both contexts and the selected rows.
void writeGsDumpText(std::ostream& out, const std::string& path,
                     const std::array<uint64_t, kGsPrivilegedRowCount>& registers, const GsDebugSnapshot& s,
                     const std::vector<GsHistoryEntry>& rows, uint32_t latestFrame, bool currentFrameOnly,
                     bool drawsOnly);

// A dump attempt: the file's path when it was written and closed without error, else the failure.
struct DumpOutcome {
    bool written = false;
    std::string path;
    std::string error;
};
DumpOutcome writeGsDumpFile(const std::array<uint64_t, kGsPrivilegedRowCount>& registers,
                            const GsDebugSnapshot& s, const std::vector<GsHistoryEntry>& rows,
                            uint32_t latestFrame, bool currentFrameOnly, bool drawsOnly);
// The "Dump GS TXT" action: writes the file, updates gsHistoryView()'s texts and, when written,
// puts the path on the clipboard.
void writeGsDebugDump(PS2Memory& memory, const GsDebugSnapshot& s, const std::vector<GsHistoryEntry>& rows,
                      uint32_t latestFrame, bool currentFrameOnly, bool drawsOnly);

// ---- DMA/IO tab ------------------------------------------------------------------------------

inline constexpr size_t kDmaIoRegisterCount = 21;
struct DmaIoRegisterRow {
    const char* name;
    uint32_t address;
};
extern const DmaIoRegisterRow dmaIoRegisterTable[kDmaIoRegisterCount];
// The tab from the rows' values, in table order.
void drawDmaIoTabFrom(const uint32_t* values);

// ---- Logs tab --------------------------------------------------------------------------------

// cwd/ps2_log.txt, the call-trace file's path (nothing writes it).
std::string ps2LogTxtPath();
// An inactive filter passes everything; else ImGui's filter on the text up to its first NUL.
bool logEntryPasses(const ImGuiTextFilter& filter, const EngineLogEntry& entry);
// "seq<TAB>text", with a line feed unless the text ends with one; nothing when filtered out.
void appendLogEntryLine(std::ostream& out, const EngineLogEntry& entry, const ImGuiTextFilter& filter);
// The passing entries, newest first when latestFirst is set.
std::string logCopyText(const std::vector<EngineLogEntry>& entries, const ImGuiTextFilter& filter, bool latestFirst);
// The log dump file: header lines and the passing entries, oldest first.
DumpOutcome writeLogDumpFile(const std::vector<EngineLogEntry>& entries, const ImGuiTextFilter& filter);

struct LogsView {
    bool autoScroll = true;
    bool wrap = false;
    bool latestFirst = false;
    std::string lastLogDumpPath;
    std::string lastLogDumpError;
};
LogsView& logsView();
ImGuiTextFilter& logFilter();

// ---- Memory tab ------------------------------------------------------------------------------

inline uint32_t clampMemoryBytes(uint32_t bytes) { return bytes < 16 ? 16 : (bytes > 4096 ? 4096 : bytes); }
// The host bytes of the 16-byte line at a 16-aligned guest address, or null when the line is not
// guest RAM or the scratchpad (the register windows, VU memory and the BIOS are never read here).
const uint8_t* memoryLineBytes(uint8_t* rdram, uint32_t address);
// The line's two texts: 16 cells "%02X " (48 characters) and 16 characters, '.' outside 0x20..0x7E.
void formatMemoryLine(const uint8_t* bytes, char (&hex)[49], char (&text)[17]);
// The tab from guest RAM (null before memory exists) and the last dispatched pc, sp and gp.
void drawMemoryTabFrom(DebugPanelState& state, uint8_t* rdram, uint32_t pc, uint32_t sp, uint32_t gp);
