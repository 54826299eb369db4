// The OpenGL renderer: a compatibility context with client-side vertex arrays, textures with
// point filtering, alpha blending, a screen-space projection with y downwards.
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "host/detail/render_backend.h"

namespace gvr_host::detail {
namespace {

// Draws batches of textured, tinted triangles into a window through fixed-function OpenGL and owns
// the GL context and the textures it makes. A frame runs from beginFrame, which resets the
// viewport, projection and blend state, through clear, setScissor and draw to present. The set of
// live texture names ties the methods together: createTexture fills it, deleteTexture empties it,
// and updates and draws look names up in it. The factory at the end makes the context current
// before the constructor issues its first GL call.
class OpenGlBackend final : public RenderBackend {
public:
    OpenGlBackend(SDL_Window* window, SDL_GLContext context) : window_(window), context_(context) {
        const char* glName = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        name_ = std::string("OpenGL (") + (glName ? glName : "unknown") + ")";
        SDL_GL_SetSwapInterval(0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        const unsigned char white[4] = {255, 255, 255, 255};
        // A single white texel leaves the vertex colour unchanged under GL_MODULATE, so untextured
        // shapes can take the same path as textured ones.
        defaultTexture_ = createTexture(1, 1, white);
    }

    ~OpenGlBackend() override {
        // The names go while the context still exists. The default texture is among them, because
        // createTexture put it in the set too.
        for (unsigned int id : textures_) {
            GLuint name = id;
            glDeleteTextures(1, &name);
        }
        SDL_GL_DeleteContext(context_);
    }

    const char* name() const override { return name_.c_str(); }
    bool isOpenGl() const override { return true; }

    unsigned int createTexture(int width, int height, const unsigned char* rgba) override {
        GLuint name = 0;
        glGenTextures(1, &name);
        if (name == 0) return 0;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindTexture(GL_TEXTURE_2D, 0);
        // A failed upload gives its name back before it enters the set, so the caller gets 0 and
        // no later lookup finds it.
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            return 0;
        }
        textures_.insert(name);
        return name;
    }

    void updateTexture(unsigned int id, int width, int height, const unsigned char* rgba) override {
        if (!hasTexture(id)) return;
        glBindTexture(GL_TEXTURE_2D, id);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void deleteTexture(unsigned int id) override {
        // The default texture is refused first, before erase can touch the set, since draw falls
        // back on it. The erase then doubles as the check: an unknown or already deleted id
        // removes nothing and returns here.
        if (id == defaultTexture_ || textures_.erase(id) == 0) return;
        GLuint name = id;
        glDeleteTextures(1, &name);
    }

    bool hasTexture(unsigned int id) const override { return textures_.count(id) != 0; }
    unsigned int defaultTexture() const override { return defaultTexture_; }

    void beginFrame(int screenWidth, int screenHeight) override {
        int drawableWidth = 0, drawableHeight = 0;
        SDL_GL_GetDrawableSize(window_, &drawableWidth, &drawableHeight);
        // The viewport is in drawable pixels while the projection below is in screen units, so the
        // two may differ. With a 1280 x 720 screen on a 2560 x 1440 drawable, each unit covers two
        // pixels.
        glViewport(0, 0, drawableWidth, drawableHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // Passing the height as bottom and 0 as top puts y = 0 at the upper edge.
        glOrtho(0.0, screenWidth, screenHeight, 0.0, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);  // the batch drops back faces itself
        glDisable(GL_SCISSOR_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }

    void clear(Color color) override {
        // glClear obeys the scissor box, so the test is switched off to clear the whole buffer and
        // put back if it was on.
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }

    void setScissor(bool enabled, int x, int y, int width, int height) override {
        if (!enabled) {
            glDisable(GL_SCISSOR_TEST);
            return;
        }
        glEnable(GL_SCISSOR_TEST);
        // The origin is the lower left corner, in drawable pixels. Negative sizes become 0 because
        // GL rejects them with an error and would keep the old box.
        glScissor(x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
    }

    void draw(const BatchVertex* vertices, const BatchDraw* draws, int drawCount) override {
        if (drawCount <= 0) return;
        const GLsizei stride = sizeof(BatchVertex);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        // The pointers refer to the caller's memory, which GL reads during glDrawArrays, so the
        // vertices must stay in place until the loop ends.
        glVertexPointer(2, GL_FLOAT, stride, &vertices[0].x);
        glTexCoordPointer(2, GL_FLOAT, stride, &vertices[0].u);
        glColorPointer(4, GL_UNSIGNED_BYTE, stride, &vertices[0].r);
        for (int i = 0; i < drawCount; ++i) {
            const BatchDraw& d = draws[i];
            // Id 0 and deleted ids are not in the set and draw with the white texture, showing
            // plain vertex colours.
            glBindTexture(GL_TEXTURE_2D, hasTexture(d.texture) ? d.texture : defaultTexture_);
            glDrawArrays(GL_TRIANGLES, d.first, d.count);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
    }

    bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) override {
        SDL_GL_GetDrawableSize(window_, &width, &height);
        if (width <= 0 || height <= 0) return false;
        const size_t row = static_cast<size_t>(width) * 4;
        std::vector<unsigned char> bottomUp(row * static_cast<size_t>(height));
        glFinish();
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
        rgba.resize(bottomUp.size());
        // GL returns the bottom row first, so the rows are reversed to give the caller the top row
        // first. With a height of 3, output row 0 comes from row 2, and row 1 stays in place.
        for (int y = 0; y < height; ++y)
            std::copy_n(&bottomUp[row * static_cast<size_t>(height - 1 - y)], row,
                        &rgba[row * static_cast<size_t>(y)]);
        return glGetError() == GL_NO_ERROR;
    }

    void present() override { SDL_GL_SwapWindow(window_); }

private:
    SDL_Window* window_;
    // Owned, and deleted by the destructor; the window is only borrowed.
    SDL_GLContext context_;
    std::string name_;
    std::unordered_set<unsigned int> textures_;
    unsigned int defaultTexture_ = 0;
};

}  // namespace

std::unique_ptr<RenderBackend> makeOpenGlBackend(SDL_Window* window) {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return nullptr;
    // Until the backend exists nobody else owns the context, so a failure here must delete it
    // before returning null.
    if (SDL_GL_MakeCurrent(window, context) != 0) {
        SDL_GL_DeleteContext(context);
        return nullptr;
    }
    return std::make_unique<OpenGlBackend>(window, context);
}

}  // namespace gvr_host::detail
