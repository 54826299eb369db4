// What the batch and the texture calls need of a renderer: OpenGL when the window gets a GL
// context, SDL's software renderer otherwise (a display without GL, SDL's dummy driver).
#pragma once

#include <memory>
#include <vector>

#include "host/raylib.h"

struct SDL_Window;

namespace gvr_host::detail {

struct BatchVertex {
    float x, y;
    float u, v;
    unsigned char r, g, b, a;
};

// One run of triangles with one texture; `first` and `count` index the vertex array.
struct BatchDraw {
    unsigned int texture;
    int first;
    int count;
};

class RenderBackend {
public:
    virtual ~RenderBackend() = default;
    virtual const char* name() const = 0;
    virtual bool isOpenGl() const = 0;
    // Textures take tightly packed RGBA8 rows, top row first. 0 = failure.
    virtual unsigned int createTexture(int width, int height, const unsigned char* rgba) = 0;
    virtual void updateTexture(unsigned int id, int width, int height, const unsigned char* rgba) = 0;
    virtual void deleteTexture(unsigned int id) = 0;
    virtual bool hasTexture(unsigned int id) const = 0;
    virtual unsigned int defaultTexture() const = 0;
    // Screen-space projection over the window's size, viewport over its drawable.
    virtual void beginFrame(int screenWidth, int screenHeight) = 0;
    virtual void clear(Color color) = 0;
    // Framebuffer pixels, origin at the bottom left as in OpenGL.
    virtual void setScissor(bool enabled, int x, int y, int width, int height) = 0;
    virtual void draw(const BatchVertex* vertices, const BatchDraw* draws, int drawCount) = 0;
    // The colour buffer as drawn so far, RGBA8, top row first.
    virtual bool readPixels(std::vector<unsigned char>& rgba, int& width, int& height) = 0;
    virtual void present() = 0;
};

// Null when the window has no usable GL context (the caller then recreates it without GL).
std::unique_ptr<RenderBackend> makeOpenGlBackend(SDL_Window* window);
std::unique_ptr<RenderBackend> makeSoftwareBackend(SDL_Window* window);

// The renderer of the open window, or null.
RenderBackend* renderer();

// Batch (rlgl.cpp): dropped at BeginDrawing and CloseWindow, drawn by rlDrawRenderBatchActive.
void batchReset();
void batchFlush();

}  // namespace gvr_host::detail
