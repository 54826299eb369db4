// The exact path of the four-lane VU0 operations: each lane through the scalar routines.
#include "recomp/vu0_vector.h"

#include "recomp/fpu_exact.h"

Vec4f vuVectorOp(const Vec4f& a, const Vec4f& b, int32_t op) {
    const Vec4f x = a, y = b;
    Vec4f r;
    for (int i = 0; i < 4; ++i) {
        if (op == 1)
            r[i] = fpuSub(x[i], y[i]);
        else if (op == 0)
            r[i] = fpuAdd(x[i], y[i]);
        else
            r[i] = fpuMul(x[i], y[i]);
    }
    return r;
}
