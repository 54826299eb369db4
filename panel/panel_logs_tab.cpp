// The Logs tab: the runtime's log ring with pause, clear, a filter, copying the passing lines and
// a text dump into the dump folder.
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

#include "panel/debug_dumps.h"
#include "panel/imgui_compat.h"
#include "panel/panel_table.h"
#include "panel/panel_tabs_later.h"
#include "panel/panel_views.h"

// Shows the runtime's log ring as a filtered two-column table and exports the same lines to the
// clipboard or a text file. drawLogsTab takes one snapshot of the ring per call, and the table,
// the copy and the dump all work from that vector. logEntryPasses is the one filter test behind
// all three, and appendLogEntryLine gives copy and dump the same line format. The view options,
// the last dump's result and the filter live in function-local statics, so they persist from one
// call to the next.
LogsView& logsView() {
    static LogsView view;
    return view;
}

ImGuiTextFilter& logFilter() {
    static ImGuiTextFilter filter;
    return filter;
}

std::string ps2LogTxtPath() { return (std::filesystem::current_path() / "ps2_log.txt").string(); }

// Text after an embedded NUL takes no part in the match, just as the table draws each line only up
// to its first NUL.
bool logEntryPasses(const ImGuiTextFilter& filter, const EngineLogEntry& entry) {
    if (!filter.IsActive()) return true;
    const char* text = entry.line.c_str();  // up to the first NUL
    return filter.PassFilter(text, text + std::strlen(text));
}

void appendLogEntryLine(std::ostream& out, const EngineLogEntry& entry, const ImGuiTextFilter& filter) {
    if (!logEntryPasses(filter, entry)) return;
    out << static_cast<unsigned long long>(entry.sequence) << '\t' << entry.line;
    // Ends each entry with exactly one added newline at most: "abc" and "abc\n" both give one row.
    // The empty test must come first, because back() on an empty string is undefined.
    if (entry.line.empty() || entry.line.back() != '\n') out << '\n';
}

std::string logCopyText(const std::vector<EngineLogEntry>& entries, const ImGuiTextFilter& filter, bool latestFirst) {
    std::ostringstream out;
    if (latestFirst) {
        // Walking from the back relies on the snapshot being ordered oldest first. Entries that
        // fail the filter add nothing, so a filter with no match gives an empty string.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) appendLogEntryLine(out, *it, filter);
    } else {
        for (const EngineLogEntry& e : entries) appendLogEntryLine(out, e, filter);
    }
    return out.str();
}

// Failures come back in outcome.error and not as exceptions, so the tab can show them. Rows go out
// in snapshot order, whatever the "Latest first" option says.
DumpOutcome writeLogDumpFile(const std::vector<EngineLogEntry>& entries, const ImGuiTextFilter& filter) {
    DumpOutcome outcome;
    try {
        const std::filesystem::path path = makeDebugDumpPath("runtime_log", 0);
        std::ofstream out(path, std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            outcome.error = "failed to open dump path";
            return outcome;
        }
        out << "PS2 runtime log dump\n";
        // Counts the snapshot before filtering, so with an active filter it can exceed the number
        // of rows below.
        out << "entries=" << entries.size() << '\n';
        out << "filter=" << (filter.IsActive() ? filter.InputBuf : "<none>") << '\n';
        out << "ps2_log_txt=" << ps2LogTxtPath() << '\n';
        out << '\n';
        out << "seq\ttext\n";
        for (const EngineLogEntry& e : entries) appendLogEntryLine(out, e, filter);
        // A dump counts as written only when every byte reached the file and it closed cleanly.
        out.close();
        // Stream errors are sticky, so this one test after close() also catches a failure in any
        // of the writes above.
        if (out.fail()) {
            outcome.error = "failed to write dump file";
            return outcome;
        }
        outcome.written = true;
        outcome.path = path.string();
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    return outcome;
}

void drawLogsTab(PS2Runtime*) {
    LogsView& view = logsView();
    ImGuiTextFilter& filter = logFilter();
    // A local copy for the checkbox to edit; the log is told only when the user changes it.
    bool paused = engineLogPaused();
    std::vector<EngineLogEntry> entries = engineLogSnapshot();

    ImGui::SeparatorText("Runtime log ring buffer");
    ImGui::Text("Entries: %zu / %zu%s", entries.size(), kEngineLogCapacity, paused ? " (paused)" : "");
    ImGui::TextDisabled(
        "Captures RUNTIME_LOG(...) calls. Direct std::cerr/std::cout writes are still console-only unless routed "
        "through RUNTIME_LOG.");
    ImGui::TextDisabled("Aggressive call trace file: %s", ps2LogTxtPath().c_str());
    if (ImGui::Button("Clear logs")) {
        engineLogClear();
        // The snapshot was taken before the click, so it is emptied too; otherwise the cleared
        // lines would still be drawn and exportable in this frame.
        entries.clear();
    }
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Checkbox("Pause capture", &paused)) engineLogSetPaused(paused);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Checkbox("Auto-scroll", &view.autoScroll);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Checkbox("Wrap", &view.wrap);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Checkbox("Latest first", &view.latestFirst);
    filter.Draw("Filter", 260.0f);
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Copy visible")) ImGui::SetClipboardText(logCopyText(entries, filter, view.latestFirst).c_str());
    ImGui::SameLine(0.0f, -1.0f);
    if (ImGui::Button("Dump logs TXT")) {
        // Path and error exclude each other: a success leaves the error empty and a failure clears
        // the path, so only the latest result is shown below.
        view.lastLogDumpError.clear();
        const DumpOutcome outcome = writeLogDumpFile(entries, filter);
        if (outcome.written) {
            view.lastLogDumpPath = outcome.path;
            ImGui::SetClipboardText(view.lastLogDumpPath.c_str());
        } else {
            view.lastLogDumpPath.clear();
            view.lastLogDumpError = outcome.error;
        }
    }
    if (!view.lastLogDumpPath.empty()) ImGui::TextDisabled("Last dump: %s", view.lastLogDumpPath.c_str());
    if (!view.lastLogDumpError.empty())
        ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "Dump failed: %s", view.lastLogDumpError.c_str());
    ImGui::Separator();

    if (!ImGui::BeginTable("runtime_logs", 2, panel_table::kScrollingBoth, ImVec2(0.0f, 430.0f), 0.0f)) return;
    // EndTable may run only after BeginTable returned true, hence the early return above. The
    // destructor runs on leaving the function, even by an exception, and so after the scroll code
    // at the end, which must act on the table's own scrolling region.
    struct EndTable {
        ~EndTable() { ImGui::EndTable(); }
    } endTable;
    ImGui::TableSetupColumn("Seq", ImGuiTableColumnFlags_WidthFixed, 80.0f, 0);
    ImGui::TableSetupColumn("Text", ImGuiTableColumnFlags_WidthStretch, 0.0f, 0);
    ImGui::TableHeadersRow();
    auto drawRow = [&](const EngineLogEntry& e) {
        if (!logEntryPasses(filter, e)) return;
        ImGui::TableNextRow(0, 0.0f);
        ImGui::TableNextColumn();
        ImGui::Text("%llu", static_cast<unsigned long long>(e.sequence));
        ImGui::TableNextColumn();
        // The text goes through "%s" or TextUnformatted, so a percent sign in a log line is not
        // taken for a format.
        if (view.wrap) ImGui::TextWrapped("%s", e.line.c_str());
        else ImGui::TextUnformatted(e.line.c_str());
    };
    if (view.latestFirst) {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) drawRow(*it);
    } else {
        for (const EngineLogEntry& e : entries) drawRow(e);
    }
    // Follows new lines only while the view is within 4 pixels of the bottom: with a maximum of
    // 500, a position of 497 follows and 490 stays put, so a user who scrolled up is not pulled
    // back. With the latest first, new rows arrive at the top and no scrolling is needed.
    if (view.autoScroll && !view.latestFirst && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 4.0f)
        ImGui::SetScrollHereY(1.0f);
}
