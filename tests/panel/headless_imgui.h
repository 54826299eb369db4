// A Dear ImGui context with no window: frames run in a large window of their own, and the text
// that a frame draws is captured through ImGui's log. A Begin/End or table mismatch ends the
// test in ImGui's own assertion.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>

class HeadlessImGui {
public:
    HeadlessImGui() : context_(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(context_);  // CreateContext keeps an existing current context
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(3000.0f, 4000.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context_); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame with body inside a window that fills the display; the text it drew.
    std::string frame(const std::function<void()>& body) {
        ImGui::SetCurrentContext(context_);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("headless", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::LogToBuffer();
        body();
        std::string text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }
    // The second frame's text: tables and scrolling regions have their sizes from the first.
    std::string settledFrame(const std::function<void()>& body) {
        frame(body);
        return frame(body);
    }

private:
    ImGuiContext* context_;
};
