// The fallback renderer for displays without OpenGL: SDL's software renderer on the window's
// surface. Triangles go through SDL_RenderGeometry; textures are SDL textures named by our own ids.
#include <SDL.h>

#include <map>

#include "host/detail/render_backend.h"

namespace gvr_host::detail {
namespace {

// Draws the same triangle batches without OpenGL, through an SDL renderer that it owns together
// with its textures. Textures are reached through ids kept in a map, which creation, update,
// deletion and drawing share. Each frame must start with beginFrame, because it records the output
// height that setScissor uses to turn its rectangle over. Draws copy their vertices into a reused
// buffer in SDL's layout, and present shows the result.
class SoftwareBackend final : public RenderBackend {
public:
    explicit SoftwareBackend(SDL_Renderer* sdlRenderer) : renderer_(sdlRenderer) {
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
        const unsigned char white[4] = {255, 255, 255, 255};
        defaultTexture_ = createTexture(1, 1, white);
    }

    ~SoftwareBackend() override {
        // Destroying the renderer also frees its textures, so the handles are released first,
        // while they are still valid.
        for (auto& [id, texture] : textures_) SDL_DestroyTexture(texture.handle);
        SDL_DestroyRenderer(renderer_);
    }

    const char* name() const override { return "SDL software renderer"; }
    bool isOpenGl() const override { return false; }

    unsigned int createTexture(int width, int height, const unsigned char* rgba) override {
        // ABGR8888 is the byte order R, G, B, A in memory on a little-endian host.
        SDL_Texture* texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888,
                                                 SDL_TEXTUREACCESS_STATIC, width, height);
        if (!texture) return 0;
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
        SDL_UpdateTexture(texture, nullptr, rgba, width * 4);
        // Ids count up from 1, which keeps 0 free to mean failure, and a deleted id is not handed
        // to the next texture.
        const unsigned int id = nextId_++;
        textures_[id] = {texture, width, height};
        return id;
    }

    void updateTexture(unsigned int id, int width, int height, const unsigned char* rgba) override {
        auto it = textures_.find(id);
        // The whole texture is replaced, so the sizes must match exactly. A 32 x 32 picture for a
        // 64 x 64 texture is ignored; SDL would otherwise read rows beyond the end of the caller's
        // pixels.
        if (it == textures_.end() || width != it->second.width || height != it->second.height)
            return;
        SDL_UpdateTexture(it->second.handle, nullptr, rgba, width * 4);
    }

    void deleteTexture(unsigned int id) override {
        auto it = textures_.find(id);
        if (id == defaultTexture_ || it == textures_.end()) return;
        SDL_DestroyTexture(it->second.handle);
        textures_.erase(it);
    }

    bool hasTexture(unsigned int id) const override { return textures_.count(id) != 0; }
    unsigned int defaultTexture() const override { return defaultTexture_; }

    // The screen size is not used: no projection is set, and vertex positions go to SDL as they
    // are.
    void beginFrame(int, int) override {
        SDL_RenderSetClipRect(renderer_, nullptr);
        SDL_GetRendererOutputSize(renderer_, &outputWidth_, &outputHeight_);
    }

    void clear(Color color) override {
        SDL_Rect clip;
        const bool clipped = SDL_RenderIsClipEnabled(renderer_);
        SDL_RenderGetClipRect(renderer_, &clip);
        SDL_RenderSetClipRect(renderer_, nullptr);
        SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, color.a);
        SDL_RenderClear(renderer_);
        // With clipping off the saved rectangle is empty, and setting it would turn clipping on,
        // so it is restored only when a clip was active.
        if (clipped) SDL_RenderSetClipRect(renderer_, &clip);
    }

    void setScissor(bool enabled, int x, int y, int width, int height) override {
        if (!enabled) {
            SDL_RenderSetClipRect(renderer_, nullptr);
            return;
        }
        // SDL's clip rectangle has its origin at the top left.
        SDL_Rect rect{x, outputHeight_ - (y + height), width < 0 ? 0 : width,
                      height < 0 ? 0 : height};
        SDL_RenderSetClipRect(renderer_, &rect);
    }

    void draw(const BatchVertex* vertices, const BatchDraw* draws, int drawCount) override {
        for (int i = 0; i < drawCount; ++i) {
            const BatchDraw& d = draws[i];
            auto it = textures_.find(d.texture);
            // An unknown or deleted id falls back to the white texture, which leaves the vertex
            // colours as they are.
            if (it == textures_.end()) it = textures_.find(defaultTexture_);
            scratch_.resize(static_cast<size_t>(d.count));
            for (int k = 0; k < d.count; ++k) {
                const BatchVertex& v = vertices[d.first + k];
                scratch_[k].position = {v.x, v.y};
                scratch_[k].color = {v.r, v.g, v.b, v.a};
                scratch_[k].tex_coord = {v.u, v.v};
            }
            // Without an index list SDL takes each three consecutive vertices as a triangle, so
            // the copy keeps the batch order.
            SDL_RenderGeometry(renderer_, it->second.handle, scratch_.data(), d.count, nullptr, 0);
        }
    }

    bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) override {
        SDL_GetRendererOutputSize(renderer_, &width, &height);
        if (width <= 0 || height <= 0) return false;
        rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        // SDL delivers the top row first, so the rows need no reversing here. The format matches
        // the textures', giving R, G, B, A bytes on a little-endian host.
        return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ABGR8888, rgba.data(),
                                    width * 4) == 0;
    }

    void present() override { SDL_RenderPresent(renderer_); }

private:
    // The size is kept beside the handle so that updateTexture can check a new picture against it.
    struct TextureEntry {
        SDL_Texture* handle;
        int width;
        int height;
    };
    SDL_Renderer* renderer_;
    std::map<unsigned int, TextureEntry> textures_;
    // Keeps its capacity between draws, so memory is allocated only when a draw has more vertices
    // than any before it.
    std::vector<SDL_Vertex> scratch_;
    unsigned int nextId_ = 1;
    unsigned int defaultTexture_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
};

}  // namespace

std::unique_ptr<RenderBackend> makeSoftwareBackend(SDL_Window* window) {
    SDL_Renderer* sdlRenderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!sdlRenderer) return nullptr;
    // From here the backend owns the renderer and destroys it; the window stays with the caller.
    return std::make_unique<SoftwareBackend>(sdlRenderer);
}

}  // namespace gvr_host::detail
