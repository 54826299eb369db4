// The HD film's surface: a picture of ours laid over the game's 4:3 picture area in the game
// window. The player thread fills it; the main thread's window loop draws it, so it never takes
// the focus and clicks reach the game.
#include <mutex>
#include <vector>

#include "film/film_player.h"
#include "film/hd_film_player.h"
#include "film/hd_film_session.h"
#include "host/raylib.h"

namespace {

// State the player thread and the main thread share, so every access goes through mutex. The
// player writes the rectangle, the pixels and the visible flag, and the main thread writes the
// window fields and reads the rest when drawing.
struct Overlay {
    std::mutex mutex;
    bool gameWindow = false;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    bool shown = false;
    bool visible = false;
    HdFilmRect rect;
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
    // Goes up by one with each painted picture; drawnSerial holds the value last uploaded, so an
    // unchanged picture is not uploaded again.
    uint64_t serial = 0;
    // Main thread only.
    Texture2D texture{};
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    uint64_t drawnSerial = 0;
};

Overlay& overlay() {
    static Overlay o;
    return o;
}

class OverlaySurface final : public HdFilmSurface {
public:
    bool gameWindowExists() override {
        std::lock_guard lock(overlay().mutex);
        return overlay().gameWindow;
    }
    bool gameClientArea(int32_t& width, int32_t& height, bool& shown) override {
        Overlay& o = overlay();
        std::lock_guard lock(o.mutex);
        width = o.clientWidth;
        height = o.clientHeight;
        shown = o.shown;
        return o.gameWindow;
    }
    // Nothing is made here, because the texture belongs to the main thread; it only answers
    // whether a game window has been published.
    bool create() override { return gameWindowExists(); }
    void place(const HdFilmRect& rect) override {
        std::lock_guard lock(overlay().mutex);
        overlay().rect = rect;
        overlay().visible = true;
    }
    void hide() override {
        std::lock_guard lock(overlay().mutex);
        overlay().visible = false;
    }
    void paint(const HdFilmPicture& picture) override {
        Overlay& o = overlay();
        std::lock_guard lock(o.mutex);
        // Copied under the lock, so the player may overwrite its own picture while the main thread
        // still draws this one.
        o.pixels = picture.pixels;
        o.width = picture.width;
        o.height = picture.height;
        ++o.serial;
    }
    // Leaves the texture alone, since this runs on the player thread. Emptying the pixels is
    // enough to make drawHdFilmOverlay return early.
    void destroy() override {
        Overlay& o = overlay();
        std::lock_guard lock(o.mutex);
        o.visible = false;
        o.pixels.clear();
        o.width = o.height = 0;
    }
};

}  // namespace

void hdFilmThread(std::shared_ptr<HdFilmSession> session) {
    // The lookup runs on the player thread, and a stop that arrives meanwhile is honoured before
    // any decoder is opened.
    session->path = lookUpHdFilm(*session);
    if (session->path.empty() || session->stop.load()) {
        // runHdFilmPlayer signals this on its own exits; when it is not run, the signal must come
        // from here or a waiter would sit out its whole timeout.
        session->finishedEvent.signal();
        return;
    }
    OverlaySurface surface;
    runHdFilmPlayer(*session, surface);
}

void publishHdFilmGameWindow(int32_t width, int32_t height, bool shown) {
    Overlay& o = overlay();
    std::lock_guard lock(o.mutex);
    o.gameWindow = true;
    o.clientWidth = width;
    o.clientHeight = height;
    o.shown = shown;
}

// Clearing gameWindow makes gameWindowExists answer false, which ends the player's loop on its
// next turn.
void closeHdFilmGameWindow() {
    Overlay& o = overlay();
    std::lock_guard lock(o.mutex);
    o.gameWindow = false;
    o.visible = false;
}

void drawHdFilmOverlay() {
    Overlay& o = overlay();
    std::lock_guard lock(o.mutex);
    if (!o.visible || o.pixels.empty() || o.width <= 0 || o.height <= 0) return;
    // The texture is remade only when the picture size changes. A textureWidth of 0 means there is
    // none to unload.
    if (o.textureWidth != o.width || o.textureHeight != o.height) {
        if (o.textureWidth != 0) UnloadTexture(o.texture);
        Image image = GenImageColor(o.width, o.height, BLANK);
        o.texture = LoadTextureFromImage(image);
        UnloadImage(image);
        o.textureWidth = o.width;
        o.textureHeight = o.height;
        // serial is at least 1 once pixels have been painted, so 0 forces an upload into the new,
        // still blank texture.
        o.drawnSerial = 0;
    }
    if (o.drawnSerial != o.serial) {
        UpdateTexture(o.texture, o.pixels.data());
        o.drawnSerial = o.serial;
    }
    const Rectangle source{0.0f, 0.0f, static_cast<float>(o.width), static_cast<float>(o.height)};
    const Rectangle dest{static_cast<float>(o.rect.left), static_cast<float>(o.rect.top),
                         static_cast<float>(o.rect.width()), static_cast<float>(o.rect.height())};
    // Scales the whole picture into the placed rectangle, so a rectangle that changed after the
    // conversion is still filled.
    DrawTexturePro(o.texture, source, dest, Vector2{0.0f, 0.0f}, 0.0f, WHITE);
}

// For the main thread while the graphics context still exists. With the sizes back at 0, a later
// draw would make a new texture.
void releaseHdFilmOverlay() {
    Overlay& o = overlay();
    std::lock_guard lock(o.mutex);
    if (o.textureWidth != 0) UnloadTexture(o.texture);
    o.textureWidth = o.textureHeight = 0;
}
