// The untextured sprite entry of the CPU back end: the fast form of flat_sprite.h where the draw
// state has one.
#include "gs/raster/flat_sprite.h"
#include "gs/raster/rasterizers.h"

using namespace gs_raster;

bool gsDrawSpriteFlat(DrawSetup* d, const GsVertex* v, int32_t xs, int32_t ys, int32_t xe, int32_t ye) {
    FlatSpriteFill f;
    if (d->memoryInUse == nullptr || !flatSpriteFill(d, v, xs, ys, xe, ye, f)) return false;
    drawFlatSprite(d, f, xs, ys, xe, ye);
    return true;
}
