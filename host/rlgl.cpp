// The immediate-mode batch: vertices collect in screen space with the current colour, texture
// coordinate and texture, and are handed to the renderer in runs of one texture each.
#include "host/rlgl.h"

#include <vector>

#include "host/detail/render_backend.h"

namespace gvr_host::detail {
namespace {

struct BatchState {
    std::vector<BatchVertex> vertices;
    std::vector<BatchDraw> draws;
    BatchVertex current{0, 0, 0, 0, 255, 255, 255, 255};
    unsigned int texture = 0;
    int mode = RL_TRIANGLES;
    BatchVertex pending[4];  // the vertices of a primitive not yet complete
    int pendingCount = 0;
    bool cullBackFaces = true;
};

BatchState& batch() {
    static BatchState state;
    return state;
}

// Screen y grows downwards: a triangle wound counter-clockwise on screen (front facing, as
// raylib's quads are) has a negative signed area here.
bool isBackFacing(const BatchVertex& a, const BatchVertex& b, const BatchVertex& c) {
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    return area > 0.0f;
}

void emitTriangle(BatchState& s, const BatchVertex& a, const BatchVertex& b, const BatchVertex& c) {
    if (s.cullBackFaces && isBackFacing(a, b, c)) return;
    if (s.draws.empty() || s.draws.back().texture != s.texture) {
        s.draws.push_back({s.texture, static_cast<int>(s.vertices.size()), 0});
    }
    s.vertices.push_back(a);
    s.vertices.push_back(b);
    s.vertices.push_back(c);
    s.draws.back().count += 3;
}

}  // namespace

void batchReset() {
    BatchState& s = batch();
    s.vertices.clear();
    s.draws.clear();
    s.pendingCount = 0;
    s.texture = 0;
    s.current = {0, 0, 0, 0, 255, 255, 255, 255};
}

void batchFlush() {
    BatchState& s = batch();
    RenderBackend* r = renderer();
    if (r && !s.draws.empty()) r->draw(s.vertices.data(), s.draws.data(), static_cast<int>(s.draws.size()));
    s.vertices.clear();
    s.draws.clear();
}

}  // namespace gvr_host::detail

using gvr_host::detail::batch;

extern "C" {

void rlBegin(int mode) {
    auto& s = batch();
    s.mode = (mode == RL_QUADS) ? RL_QUADS : RL_TRIANGLES;
    s.pendingCount = 0;
}

void rlEnd(void) { batch().pendingCount = 0; }

void rlVertex2f(float x, float y) {
    auto& s = batch();
    gvr_host::detail::BatchVertex v = s.current;
    v.x = x;
    v.y = y;
    s.pending[s.pendingCount++] = v;
    if (s.mode == RL_TRIANGLES && s.pendingCount == 3) {
        gvr_host::detail::emitTriangle(s, s.pending[0], s.pending[1], s.pending[2]);
        s.pendingCount = 0;
    } else if (s.mode == RL_QUADS && s.pendingCount == 4) {
        gvr_host::detail::emitTriangle(s, s.pending[0], s.pending[1], s.pending[2]);
        gvr_host::detail::emitTriangle(s, s.pending[0], s.pending[2], s.pending[3]);
        s.pendingCount = 0;
    }
}

void rlTexCoord2f(float x, float y) {
    auto& s = batch();
    s.current.u = x;
    s.current.v = y;
}

void rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    auto& s = batch();
    s.current.r = r;
    s.current.g = g;
    s.current.b = b;
    s.current.a = a;
}

void rlSetTexture(unsigned int id) {
    auto* r = gvr_host::detail::renderer();
    batch().texture = (id == 0 && r) ? r->defaultTexture() : id;
}

void rlDrawRenderBatchActive(void) { gvr_host::detail::batchFlush(); }

void rlEnableScissorTest(void) {
    // The rectangle follows with rlScissor; the batch so far is drawn without it.
    gvr_host::detail::batchFlush();
}

void rlDisableScissorTest(void) {
    gvr_host::detail::batchFlush();
    if (auto* r = gvr_host::detail::renderer()) r->setScissor(false, 0, 0, 0, 0);
}

void rlScissor(int x, int y, int width, int height) {
    gvr_host::detail::batchFlush();
    if (auto* r = gvr_host::detail::renderer()) r->setScissor(true, x, y, width, height);
}

void rlEnableBackfaceCulling(void) { batch().cullBackFaces = true; }
void rlDisableBackfaceCulling(void) { batch().cullBackFaces = false; }

unsigned int rlGetTextureIdDefault(void) {
    auto* r = gvr_host::detail::renderer();
    return r ? r->defaultTexture() : 0;
}

}  // extern "C"
