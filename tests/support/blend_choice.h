// The shade context of one of the 256 blend selections (A, B, C, D of two bits each), for the
// tests that hold a lane blend to the scalar one over every selection.
#pragma once

#include "gs/draw_setup.h"

inline ShadeContext blendChoiceContext(int choice) {
    ShadeContext c;
    c.blendA = choice & 3;
    c.blendB = (choice >> 2) & 3;
    c.blendC = (choice >> 4) & 3;
    c.blendD = (choice >> 6) & 3;
    return c;
}
