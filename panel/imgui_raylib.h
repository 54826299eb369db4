// Dear ImGui's platform and renderer back end on our raylib layer ("imgui_impl_raylib"): the one
// ImGui context of the program, its input from raylib, its triangles through rlgl inside the
// raylib frame, and its font atlas as a raylib texture. Main thread only, inside the frame.
#pragma once

#include <imgui.h>

#include "host/raylib.h"

extern ImGuiContext* imguiRaylibContext;

// Creates (or reuses) the context: fonts with the icon font merged, colours, key and cursor
// maps, clipboard hooks.
void imguiRaylibSetup(bool dark);
// Starts an ImGui frame with GetFrameTime() (or the given step) as its time step.
void imguiRaylibBegin();
void imguiRaylibBeginDelta(float deltaTime);
// Renders the frame into the raylib frame in progress.
void imguiRaylibEnd();
// Releases the atlas texture and the marker and destroys the context.
void imguiRaylibShutdown();

void imguiRaylibRenderDrawData(ImDrawData* drawData);
// Makes the font atlas a raylib texture once; false, reported once on stderr, when the
// texture cannot be created (the panel then draws nothing rather than blank boxes, and the
// texture is not tried again).
bool imguiRaylibUploadFontAtlas();

// Platform side only: the key and cursor maps and the platform hooks on the current context.
bool imguiRaylibInitPlatform();
void imguiRaylibNewFrame();

// Internal steps, reachable for tests.
void imguiRaylibPrepareFrame(float deltaTime);
bool imguiRaylibProcessEvents();
// One frame of ImGui mouse button 0..4 as raylib saw it (pressed, released, down now): its edges
// are queued in order and the oldest one waiting goes to ImGui, so that a press and its release
// within one frame reach ImGui in two frames.
void imguiRaylibMouseButton(int button, bool pressed, bool released, bool down);
// ImGui's key for a raylib key code (imgui_compat::key), 0 when the key is not forwarded.
int imguiRaylibMappedKey(int raylibKey);
// The raylib cursor for an ImGui cursor (imgui_compat::cursor numbering).
int imguiRaylibMappedCursor(int imguiCursor);
// Whether the icon font is built into this program.
bool imguiRaylibHasIconFont();

// raylib textures as ImGui images (the texture's id is ImGui's texture id).
void imguiRaylibImage(const Texture* texture);
void imguiRaylibImageSized(const Texture* texture, int width, int height);
void imguiRaylibImageSizedV(const Texture* texture, Vector2 size);
bool imguiRaylibImageButton(const char* label, const Texture* texture);
bool imguiRaylibImageButtonSized(const char* label, const Texture* texture, ImVec2 size);
void imguiRaylibImageRect(const Texture* texture, int destWidth, int destHeight, Rectangle source);
void imguiRaylibRenderTextureImage(const RenderTexture* texture);
void imguiRaylibRenderTextureImageFit(const RenderTexture* texture, bool center);
