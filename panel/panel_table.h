// The panel's one way of building tables: a fixed id, one of four flag sets, columns by label, a
// header row, one text per cell. The table ends itself when it goes out of scope, so an
// exception thrown while rows are drawn still leaves ImGui's table stack balanced.
#pragma once

#include <imgui.h>

#include <initializer_list>
#include <string>

#include "panel/imgui_compat.h"

namespace panel_table {

inline constexpr ImGuiTableFlags kPlain =
    ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders;
inline constexpr ImGuiTableFlags kScrolling = kPlain | ImGuiTableFlags_ScrollY;
inline constexpr ImGuiTableFlags kScrollingProportional =
    kPlain | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
inline constexpr ImGuiTableFlags kScrollingBoth = kPlain | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;

class Table {
public:
    Table(const char* id, int columns, ImGuiTableFlags flags, float height,
          std::initializer_list<const char*> labels)
        : open_(ImGui::BeginTable(id, columns, flags, ImVec2(0.0f, height), 0.0f)) {
        if (!open_) return;
        for (const char* label : labels) ImGui::TableSetupColumn(label, 0, 0.0f, 0);
        ImGui::TableHeadersRow();
    }
    ~Table() {
        if (open_) ImGui::EndTable();
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    explicit operator bool() const { return open_; }

private:
    bool open_;
};

inline void row() { ImGui::TableNextRow(0, 0.0f); }

template <typename... Args>
void cell(const char* format, Args... args) {
    ImGui::TableNextColumn();
    ImGui::Text(format, args...);
}
inline void cellText(const char* text) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(text);
}
inline void cellText(const std::string& text) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
}

}  // namespace panel_table
