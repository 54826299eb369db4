// What the panel and its raylib back end take from later Dear ImGui versions, mapped onto
// Debian's 1.86 in one place: the captioned separator, the input events (here written into
// io.KeysDown/KeyMap, the modifier flags, io.MousePos/MouseDown/MouseWheel and io.NavInputs),
// the eleven mouse cursors, the clipboard hooks, the back end's marker and the font atlas, which
// 1.86 builds once as RGBA (white glyphs with alpha) and never changes afterwards. A later ImGui
// needs only this header changed.
#pragma once

#include <imgui.h>

#include <cfloat>
#include <cstdint>

#if IMGUI_VERSION_NUM < 18900
namespace ImGui {
// A section caption inside horizontal rules; never collapsible.
inline void SeparatorText(const char* label) {
    Separator();
    TextUnformatted(label);
    Separator();
}
}  // namespace ImGui
#endif

namespace imgui_compat {

// The keys the back end forwards, named as later versions name their ImGuiKey values; in 1.86
// each value is its own slot of io.KeysDown (all below 512).
namespace key {
enum : int {
    None = 0,
    Tab, LeftArrow, RightArrow, UpArrow, DownArrow, PageUp, PageDown, Home, End, Insert, Delete,
    Backspace, Space, Enter, Escape,
    LeftCtrl, LeftShift, LeftAlt, LeftSuper, RightCtrl, RightShift, RightAlt, RightSuper, Menu,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash,
    RightBracket, GraveAccent, CapsLock, ScrollLock, NumLock, PrintScreen, Pause,
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadDecimal, KeypadDivide, KeypadMultiply, KeypadSubtract, KeypadAdd, KeypadEnter,
    KeypadEqual,
    LastKeyboardKey = KeypadEqual,
    // Modifiers as one state each (later: ImGuiMod_*).
    ModCtrl, ModShift, ModAlt, ModSuper,
    // Gamepad inputs (later: ImGuiKey_Gamepad*); 1.86 takes them as navigation inputs.
    GamepadStart, GamepadBack, GamepadFaceLeft, GamepadFaceRight, GamepadFaceUp, GamepadFaceDown,
    GamepadDpadLeft, GamepadDpadRight, GamepadDpadUp, GamepadDpadDown, GamepadL1, GamepadR1,
    GamepadL2, GamepadR2, GamepadL3, GamepadR3, GamepadLStickLeft, GamepadLStickRight,
    GamepadLStickUp, GamepadLStickDown, GamepadRStickLeft, GamepadRStickRight, GamepadRStickUp,
    GamepadRStickDown,
    Count
};
}  // namespace key
static_assert(key::LastKeyboardKey == 105, "the back end forwards 105 keyboard keys");

// The mouse cursors as later versions number them (Wait and Progress exist only there).
namespace cursor {
enum : int {
    Arrow, TextInput, ResizeAll, ResizeNS, ResizeEW, ResizeNESW, ResizeNWSE, Hand, Wait, Progress,
    NotAllowed, Count
};
}  // namespace cursor

// ImGui's wanted cursor as a later version's number: -1 for none, Count for an unknown value.
inline int wantedCursor() {
    const ImGuiMouseCursor c = ImGui::GetMouseCursor();
    if (c == ImGuiMouseCursor_None) return -1;
    if (c >= ImGuiMouseCursor_Arrow && c <= ImGuiMouseCursor_Hand) return c;
    if (c == ImGuiMouseCursor_NotAllowed) return cursor::NotAllowed;
    return cursor::Count;
}

// Gamepad state held between events, written into io.NavInputs before every frame (1.86 clears
// them at the end of each frame).
struct GamepadHold {
    float value[key::Count - key::GamepadStart] = {};
};
inline GamepadHold& gamepadHold() {
    static GamepadHold hold;
    return hold;
}

inline void addFocusEvent(ImGuiIO& io, bool focused) { io.AddFocusEvent(focused); }

inline void addKeyAnalogEvent(ImGuiIO& io, int k, bool down, float value) {
    if (k > key::None && k <= key::LastKeyboardKey) {
        io.KeysDown[k] = down;
    } else if (k == key::ModCtrl) {
        io.KeyCtrl = down;
    } else if (k == key::ModShift) {
        io.KeyShift = down;
    } else if (k == key::ModAlt) {
        io.KeyAlt = down;
    } else if (k == key::ModSuper) {
        io.KeySuper = down;
    } else if (k >= key::GamepadStart && k < key::Count) {
        gamepadHold().value[k - key::GamepadStart] = down ? value : 0.0f;
    }
}
inline void addKeyEvent(ImGuiIO& io, int k, bool down) { addKeyAnalogEvent(io, k, down, down ? 1.0f : 0.0f); }

inline void addMousePosEvent(ImGuiIO& io, float x, float y) { io.MousePos = ImVec2(x, y); }
inline void addMouseUnavailable(ImGuiIO& io) { addMousePosEvent(io, -FLT_MAX, -FLT_MAX); }
inline void addMouseButtonEvent(ImGuiIO& io, int button, bool down) {
    if (button >= 0 && button < 5) io.MouseDown[button] = down;
}
// One wheel event per frame: the frame's whole motion.
inline void addMouseWheelEvent(ImGuiIO& io, float wheelX, float wheelY) {
    io.MouseWheelH = wheelX;
    io.MouseWheel = wheelY;
}
inline void addInputCharacter(ImGuiIO& io, unsigned int c) { io.AddInputCharacter(c); }

// Before NewFrame: the held gamepad inputs as navigation inputs.
inline void beginInputFrame(ImGuiIO& io) {
    const GamepadHold& h = gamepadHold();
    auto held = [&](int k) { return h.value[k - key::GamepadStart]; };
    auto maxOf = [](float a, float b) { return a > b ? a : b; };
    io.NavInputs[ImGuiNavInput_Activate] = held(key::GamepadFaceDown);
    io.NavInputs[ImGuiNavInput_Cancel] = held(key::GamepadFaceRight);
    io.NavInputs[ImGuiNavInput_Input] = held(key::GamepadFaceUp);
    io.NavInputs[ImGuiNavInput_Menu] = held(key::GamepadFaceLeft);
    io.NavInputs[ImGuiNavInput_DpadLeft] = held(key::GamepadDpadLeft);
    io.NavInputs[ImGuiNavInput_DpadRight] = held(key::GamepadDpadRight);
    io.NavInputs[ImGuiNavInput_DpadUp] = held(key::GamepadDpadUp);
    io.NavInputs[ImGuiNavInput_DpadDown] = held(key::GamepadDpadDown);
    io.NavInputs[ImGuiNavInput_LStickLeft] = held(key::GamepadLStickLeft);
    io.NavInputs[ImGuiNavInput_LStickRight] = held(key::GamepadLStickRight);
    io.NavInputs[ImGuiNavInput_LStickUp] = held(key::GamepadLStickUp);
    io.NavInputs[ImGuiNavInput_LStickDown] = held(key::GamepadLStickDown);
    io.NavInputs[ImGuiNavInput_FocusPrev] = maxOf(held(key::GamepadL1), held(key::GamepadL2));
    io.NavInputs[ImGuiNavInput_FocusNext] = maxOf(held(key::GamepadR1), held(key::GamepadR2));
    io.NavInputs[ImGuiNavInput_TweakSlow] = held(key::GamepadL1);
    io.NavInputs[ImGuiNavInput_TweakFast] = held(key::GamepadR1);
}

// The named keys that 1.86 reads through io.KeyMap.
inline void installKeyMap(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = key::Tab;
    io.KeyMap[ImGuiKey_LeftArrow] = key::LeftArrow;
    io.KeyMap[ImGuiKey_RightArrow] = key::RightArrow;
    io.KeyMap[ImGuiKey_UpArrow] = key::UpArrow;
    io.KeyMap[ImGuiKey_DownArrow] = key::DownArrow;
    io.KeyMap[ImGuiKey_PageUp] = key::PageUp;
    io.KeyMap[ImGuiKey_PageDown] = key::PageDown;
    io.KeyMap[ImGuiKey_Home] = key::Home;
    io.KeyMap[ImGuiKey_End] = key::End;
    io.KeyMap[ImGuiKey_Insert] = key::Insert;
    io.KeyMap[ImGuiKey_Delete] = key::Delete;
    io.KeyMap[ImGuiKey_Backspace] = key::Backspace;
    io.KeyMap[ImGuiKey_Space] = key::Space;
    io.KeyMap[ImGuiKey_Enter] = key::Enter;
    io.KeyMap[ImGuiKey_Escape] = key::Escape;
    io.KeyMap[ImGuiKey_KeyPadEnter] = key::KeypadEnter;
    io.KeyMap[ImGuiKey_A] = key::A;
    io.KeyMap[ImGuiKey_C] = key::C;
    io.KeyMap[ImGuiKey_V] = key::V;
    io.KeyMap[ImGuiKey_X] = key::X;
    io.KeyMap[ImGuiKey_Y] = key::Y;
    io.KeyMap[ImGuiKey_Z] = key::Z;
}

inline void installClipboard(ImGuiIO& io, const char* (*get)(void*), void (*set)(void*, const char*)) {
    io.GetClipboardTextFn = get;
    io.SetClipboardTextFn = set;
    io.ClipboardUserData = nullptr;
}

// The back end's presence on the current context (later: the platform IO's render state).
inline void*& backendMarker() { return ImGui::GetIO().BackendRendererUserData; }

// The font atlas: 1.86 builds it once, on request, and keeps it until the context ends.
inline bool fontAtlasNeedsTexture(ImGuiIO& io) { return io.Fonts->TexID == ImTextureID{}; }
// The atlas as RGBA bytes: white with the glyph coverage as alpha.
inline void fontAtlasRgba(ImGuiIO& io, unsigned char** pixels, int* width, int* height) {
    io.Fonts->GetTexDataAsRGBA32(pixels, width, height);
}
inline void setFontAtlasTexture(ImGuiIO& io, unsigned int id) {
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id)));
}
inline unsigned int fontAtlasTexture(ImGuiIO& io) {
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(io.Fonts->TexID));
}
inline unsigned int commandTexture(const ImDrawCmd& cmd) {
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(cmd.GetTexID()));
}

// A labelled image button (later versions take the label as the button's id).
inline bool imageButton(const char* label, unsigned int texture, ImVec2 size, ImVec2 uv0, ImVec2 uv1,
                        ImVec4 background, ImVec4 tint) {
    ImGui::PushID(label);
    const bool pressed = ImGui::ImageButton(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)),
                                            size, uv0, uv1, -1, background, tint);
    ImGui::PopID();
    return pressed;
}
inline void image(unsigned int texture, ImVec2 size, ImVec2 uv0, ImVec2 uv1) {
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)), size, uv0, uv1);
}

inline constexpr ImGuiBackendFlags kBackendFlags =
    ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos;

}  // namespace imgui_compat
