// The immediate-mode batch under the raylib drawing calls (raylib's rlgl names). Vertices are
// window pixels, transformed by the screen-space projection of the frame in progress; the batch
// is drawn when the texture or scissor state needs it, at rlDrawRenderBatchActive and at
// EndDrawing. Main thread only, between BeginDrawing and EndDrawing.
#pragma once

constexpr int RL_TRIANGLES = 0x0004;
constexpr int RL_QUADS = 0x0007;

extern "C" {

void rlBegin(int mode);  // RL_TRIANGLES or RL_QUADS
void rlEnd(void);
void rlVertex2f(float x, float y);
void rlTexCoord2f(float x, float y);
void rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
void rlSetTexture(unsigned int id);  // 0 = the default white texture
void rlDrawRenderBatchActive(void);
void rlEnableScissorTest(void);
void rlDisableScissorTest(void);
void rlScissor(int x, int y, int width, int height);  // framebuffer pixels, origin bottom-left
void rlEnableBackfaceCulling(void);
void rlDisableBackfaceCulling(void);
unsigned int rlGetTextureIdDefault(void);

}  // extern "C"
