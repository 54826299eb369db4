// The panel benchmarks' frame: a hidden 640x448 window on SDL's offscreen driver with the
// raylib back end of the panel set up, and one panel frame drawn around a body.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "host/raylib.h"
#include "panel/imgui_raylib.h"

// Opens the headless window and the panel's back end; false, with the reason printed, when no
// window could be made.
inline bool openPanelWindow() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    SetConfigFlags(FLAG_WINDOW_HIDDEN);
    InitWindow(640, 448, "panel bench");
    if (!IsWindowReady()) {
        std::fprintf(stderr, "no window\n");
        return false;
    }
    imguiRaylibSetup(true);
    ImGui::GetIO().IniFilename = nullptr;
    return true;
}

inline void closePanelWindow() {
    imguiRaylibShutdown();
    CloseWindow();
}

// One frame of the panel's window with body() drawing its contents.
template <typename Body>
void panelFrame(Body&& body) {
    BeginDrawing();
    ClearBackground(BLACK);
    imguiRaylibBegin();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 448));
    ImGui::Begin("Runtime Debugger", nullptr, 0);
    body();
    ImGui::End();
    imguiRaylibEnd();
    EndDrawing();
}
