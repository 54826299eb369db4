// The raylib subset that gvr uses, under raylib's own names, types and constants, implemented on
// SDL2 and OpenGL. Code written against raylib reads the same here; a build with the real library
// would only swap this layer.
//
// Threads: the window, drawing, textures and event polling belong to the thread that called
// InitWindow (the main thread). The input queries (keyboard, mouse, gamepads, IsWindowReady,
// IsWindowFocused, IsWindowMinimized, IsWindowState, IsCursorOnScreen) may be called from any
// thread: they read the input state that EndDrawing publishes once per frame. The audio calls may
// be called from any thread; they share one lock with the mixer on the device's thread.
#pragma once

// ---- Types -----------------------------------------------------------------------------------

struct Vector2 {
    float x;
    float y;
};

struct Rectangle {
    float x;
    float y;
    float width;
    float height;
};

struct Color {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char a;
};

// Pixels in CPU memory; `data` is owned by whoever made the image (UnloadImage frees it).
struct Image {
    void* data;
    int width;
    int height;
    int mipmaps;
    int format;  // PixelFormat
};

// A texture in GPU memory: five 32-bit fields, `id` is the renderer's name for it (0 = none).
struct Texture {
    unsigned int id;
    int width;
    int height;
    int mipmaps;
    int format;  // PixelFormat
};
typedef Texture Texture2D;

struct RenderTexture {
    unsigned int id;
    Texture texture;
    Texture depth;
};
typedef RenderTexture RenderTexture2D;

// Audio: the buffer is the layer's own record; a null buffer means "not created".
struct rAudioBuffer;
struct rAudioProcessor;

struct AudioStream {
    rAudioBuffer* buffer;
    rAudioProcessor* processor;
    unsigned int sampleRate;
    unsigned int sampleSize;  // bits per sample: 8, 16 or 32 (float)
    unsigned int channels;    // 1 or 2
};

struct Sound {
    AudioStream stream;
    unsigned int frameCount;
};

// Decoded samples in CPU memory, interleaved; `data` is freed by UnloadWave.
struct Wave {
    unsigned int frameCount;
    unsigned int sampleRate;
    unsigned int sampleSize;
    unsigned int channels;
    void* data;
};

typedef void (*AudioCallback)(void* bufferData, unsigned int frames);

// ---- Constants -------------------------------------------------------------------------------

enum ConfigFlags {
    FLAG_VSYNC_HINT = 0x00000040,
    FLAG_FULLSCREEN_MODE = 0x00000002,
    FLAG_WINDOW_RESIZABLE = 0x00000004,
    FLAG_WINDOW_UNDECORATED = 0x00000008,
    FLAG_WINDOW_HIDDEN = 0x00000080,
    FLAG_WINDOW_MINIMIZED = 0x00000200,
    FLAG_WINDOW_MAXIMIZED = 0x00000400,
    FLAG_WINDOW_UNFOCUSED = 0x00000800,
    FLAG_WINDOW_ALWAYS_RUN = 0x00000100,
    FLAG_WINDOW_HIGHDPI = 0x00002000,
};

enum PixelFormat {
    PIXELFORMAT_UNCOMPRESSED_GRAYSCALE = 1,
    PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA = 2,
    PIXELFORMAT_UNCOMPRESSED_R8G8B8 = 4,
    PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 = 7,
};

// Keyboard keys: physical keys named by their position on a US layout.
enum KeyboardKey {
    KEY_NULL = 0,
    KEY_APOSTROPHE = 39,
    KEY_COMMA = 44,
    KEY_MINUS = 45,
    KEY_PERIOD = 46,
    KEY_SLASH = 47,
    KEY_ZERO = 48,
    KEY_ONE = 49,
    KEY_TWO = 50,
    KEY_THREE = 51,
    KEY_FOUR = 52,
    KEY_FIVE = 53,
    KEY_SIX = 54,
    KEY_SEVEN = 55,
    KEY_EIGHT = 56,
    KEY_NINE = 57,
    KEY_SEMICOLON = 59,
    KEY_EQUAL = 61,
    KEY_A = 65, KEY_B = 66, KEY_C = 67, KEY_D = 68, KEY_E = 69, KEY_F = 70, KEY_G = 71,
    KEY_H = 72, KEY_I = 73, KEY_J = 74, KEY_K = 75, KEY_L = 76, KEY_M = 77, KEY_N = 78,
    KEY_O = 79, KEY_P = 80, KEY_Q = 81, KEY_R = 82, KEY_S = 83, KEY_T = 84, KEY_U = 85,
    KEY_V = 86, KEY_W = 87, KEY_X = 88, KEY_Y = 89, KEY_Z = 90,
    KEY_LEFT_BRACKET = 91,
    KEY_BACKSLASH = 92,
    KEY_RIGHT_BRACKET = 93,
    KEY_GRAVE = 96,
    KEY_SPACE = 32,
    KEY_ESCAPE = 256,
    KEY_ENTER = 257,
    KEY_TAB = 258,
    KEY_BACKSPACE = 259,
    KEY_INSERT = 260,
    KEY_DELETE = 261,
    KEY_RIGHT = 262,
    KEY_LEFT = 263,
    KEY_DOWN = 264,
    KEY_UP = 265,
    KEY_PAGE_UP = 266,
    KEY_PAGE_DOWN = 267,
    KEY_HOME = 268,
    KEY_END = 269,
    KEY_CAPS_LOCK = 280,
    KEY_SCROLL_LOCK = 281,
    KEY_NUM_LOCK = 282,
    KEY_PRINT_SCREEN = 283,
    KEY_PAUSE = 284,
    KEY_F1 = 290, KEY_F2 = 291, KEY_F3 = 292, KEY_F4 = 293, KEY_F5 = 294, KEY_F6 = 295,
    KEY_F7 = 296, KEY_F8 = 297, KEY_F9 = 298, KEY_F10 = 299, KEY_F11 = 300, KEY_F12 = 301,
    KEY_LEFT_SHIFT = 340,
    KEY_LEFT_CONTROL = 341,
    KEY_LEFT_ALT = 342,
    KEY_LEFT_SUPER = 343,
    KEY_RIGHT_SHIFT = 344,
    KEY_RIGHT_CONTROL = 345,
    KEY_RIGHT_ALT = 346,
    KEY_RIGHT_SUPER = 347,
    KEY_KB_MENU = 348,
    KEY_KP_0 = 320, KEY_KP_1 = 321, KEY_KP_2 = 322, KEY_KP_3 = 323, KEY_KP_4 = 324,
    KEY_KP_5 = 325, KEY_KP_6 = 326, KEY_KP_7 = 327, KEY_KP_8 = 328, KEY_KP_9 = 329,
    KEY_KP_DECIMAL = 330,
    KEY_KP_DIVIDE = 331,
    KEY_KP_MULTIPLY = 332,
    KEY_KP_SUBTRACT = 333,
    KEY_KP_ADD = 334,
    KEY_KP_ENTER = 335,
    KEY_KP_EQUAL = 336,
};

// The extra key of ISO keyboards, left of Z.
constexpr int KEY_WORLD_2 = 162;

enum MouseButton {
    MOUSE_BUTTON_LEFT = 0,
    MOUSE_BUTTON_RIGHT = 1,
    MOUSE_BUTTON_MIDDLE = 2,
    MOUSE_BUTTON_SIDE = 3,
    MOUSE_BUTTON_EXTRA = 4,
    MOUSE_BUTTON_FORWARD = 5,
    MOUSE_BUTTON_BACK = 6,
};

enum MouseCursor {
    MOUSE_CURSOR_DEFAULT = 0,
    MOUSE_CURSOR_ARROW = 1,
    MOUSE_CURSOR_IBEAM = 2,
    MOUSE_CURSOR_CROSSHAIR = 3,
    MOUSE_CURSOR_POINTING_HAND = 4,
    MOUSE_CURSOR_RESIZE_EW = 5,
    MOUSE_CURSOR_RESIZE_NS = 6,
    MOUSE_CURSOR_RESIZE_NWSE = 7,
    MOUSE_CURSOR_RESIZE_NESW = 8,
    MOUSE_CURSOR_RESIZE_ALL = 9,
    MOUSE_CURSOR_NOT_ALLOWED = 10,
};

enum GamepadButton {
    GAMEPAD_BUTTON_UNKNOWN = 0,
    GAMEPAD_BUTTON_LEFT_FACE_UP = 1,
    GAMEPAD_BUTTON_LEFT_FACE_RIGHT = 2,
    GAMEPAD_BUTTON_LEFT_FACE_DOWN = 3,
    GAMEPAD_BUTTON_LEFT_FACE_LEFT = 4,
    GAMEPAD_BUTTON_RIGHT_FACE_UP = 5,
    GAMEPAD_BUTTON_RIGHT_FACE_RIGHT = 6,
    GAMEPAD_BUTTON_RIGHT_FACE_DOWN = 7,
    GAMEPAD_BUTTON_RIGHT_FACE_LEFT = 8,
    GAMEPAD_BUTTON_LEFT_TRIGGER_1 = 9,
    GAMEPAD_BUTTON_LEFT_TRIGGER_2 = 10,
    GAMEPAD_BUTTON_RIGHT_TRIGGER_1 = 11,
    GAMEPAD_BUTTON_RIGHT_TRIGGER_2 = 12,
    GAMEPAD_BUTTON_MIDDLE_LEFT = 13,
    GAMEPAD_BUTTON_MIDDLE = 14,
    GAMEPAD_BUTTON_MIDDLE_RIGHT = 15,
    GAMEPAD_BUTTON_LEFT_THUMB = 16,
    GAMEPAD_BUTTON_RIGHT_THUMB = 17,
};

enum GamepadAxis {
    GAMEPAD_AXIS_LEFT_X = 0,
    GAMEPAD_AXIS_LEFT_Y = 1,
    GAMEPAD_AXIS_RIGHT_X = 2,
    GAMEPAD_AXIS_RIGHT_Y = 3,
};

constexpr Color BLANK{0, 0, 0, 0};
constexpr Color BLACK{0, 0, 0, 255};
constexpr Color WHITE{255, 255, 255, 255};
constexpr Color MAGENTA{255, 0, 255, 255};

// ---- Functions -------------------------------------------------------------------------------

extern "C" {

// Window
void SetConfigFlags(unsigned int flags);
void InitWindow(int width, int height, const char* title);
bool IsWindowReady(void);
void CloseWindow(void);
bool WindowShouldClose(void);  // a close request of the window, or the exit key
void SetWindowSize(int width, int height);
void SetWindowIcon(Image image);  // an R8G8B8A8 image; other formats are refused
bool IsWindowState(unsigned int flag);
bool IsWindowFocused(void);
bool IsWindowMinimized(void);
bool IsWindowFullscreen(void);
int GetScreenWidth(void);
int GetScreenHeight(void);
void* GetWindowHandle(void);  // the SDL_Window*
Vector2 GetWindowScaleDPI(void);
int GetCurrentMonitor(void);
int GetMonitorWidth(int monitor);
int GetMonitorHeight(int monitor);
void SetExitKey(int key);
void SetTargetFPS(int fps);
float GetFrameTime(void);  // seconds of the last frame; 0 before the first EndDrawing
const char* GetClipboardText(void);
void SetClipboardText(const char* text);

// Cursor
bool IsCursorOnScreen(void);
void EnableCursor(void);   // pointer shown and free
void DisableCursor(void);  // pointer hidden and locked to the window, relative motion
void ShowCursor(void);
void HideCursor(void);
void SetMouseCursor(int cursor);

// Frame and drawing
void BeginDrawing(void);
void EndDrawing(void);  // presents, paces to the target FPS, polls events
void ClearBackground(Color color);
void DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin,
                    float rotation, Color tint);

// Images and textures
Image LoadImage(const char* fileName);  // PNG, JPEG, BMP ...; decoded as R8G8B8A8
Image GenImageColor(int width, int height, Color color);
void UnloadImage(Image image);
bool ExportImage(Image image, const char* fileName);  // ".png" or ".jpg"/".jpeg"
Texture2D LoadTextureFromImage(Image image);
bool IsTextureValid(Texture2D texture);
void UpdateTexture(Texture2D texture, const void* pixels);
void UnloadTexture(Texture2D texture);

// Keyboard
bool IsKeyPressed(int key);   // went down during the last frame
bool IsKeyReleased(int key);  // went up during the last frame
bool IsKeyDown(int key);
int GetCharPressed(void);  // next queued Unicode character, 0 when none (main thread)

// Mouse
bool IsMouseButtonPressed(int button);
bool IsMouseButtonReleased(int button);
bool IsMouseButtonDown(int button);
int GetMouseX(void);
int GetMouseY(void);
Vector2 GetMousePosition(void);
Vector2 GetMouseDelta(void);       // all relative motion of the last frame
Vector2 GetMouseWheelMoveV(void);  // all wheel motion of the last frame

// Gamepads (slots 0..3, stable while a controller stays connected)
bool IsGamepadAvailable(int gamepad);
const char* GetGamepadName(int gamepad);
bool IsGamepadButtonPressed(int gamepad, int button);
bool IsGamepadButtonReleased(int gamepad, int button);
bool IsGamepadButtonDown(int gamepad, int button);
float GetGamepadAxisMovement(int gamepad, int axis);

// Memory (zero-filled)
void* MemAlloc(unsigned int size);
void MemFree(void* ptr);

// Audio device
void InitAudioDevice(void);
bool IsAudioDeviceReady(void);
void CloseAudioDevice(void);
void SetMasterVolume(float volume);

// Audio streams
void SetAudioStreamBufferSizeDefault(int size);
AudioStream LoadAudioStream(unsigned int sampleRate, unsigned int sampleSize,
                            unsigned int channels);
bool IsAudioStreamValid(AudioStream stream);
void UnloadAudioStream(AudioStream stream);
void SetAudioStreamCallback(AudioStream stream, AudioCallback callback);
void PlayAudioStream(AudioStream stream);

// Waves and sounds
Wave LoadWaveFromMemory(const char* fileType, const unsigned char* fileData, int dataSize);
void UnloadWave(Wave wave);
Sound LoadSoundFromWave(Wave wave);
bool IsSoundValid(Sound sound);
void UnloadSound(Sound sound);
void PlaySound(Sound sound);
void StopSound(Sound sound);
bool IsSoundPlaying(Sound sound);
void SetSoundVolume(Sound sound, float volume);
void SetSoundPitch(Sound sound, float pitch);

}  // extern "C"
