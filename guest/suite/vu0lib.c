/* The vu0lib program: the VU0 maths library's vector and matrix routines, served by the runtime's
   handlers through their bindings, checked bit for bit inside the guest. Only routines without
   float arguments are called: the o32 convention of our guest programs passes floats after
   pointer arguments in integer registers, where the library's convention expects f12. */
#include "suite.h"

/* The alignment belongs to the type, so the vectors and matrices declared with it below start on a
   quadword boundary. */
typedef float vec4[4] __attribute__((aligned(16)));
typedef float mat4[4][4] __attribute__((aligned(16)));

void sceVu0AddVector(float *d, const float *x, const float *y);
void sceVu0SubVector(float *d, const float *x, const float *y);
void sceVu0Normalize(float *d, const float *s);
float sceVu0InnerProduct(const float *x, const float *y);
void sceVu0OuterProduct(float *d, const float *u, const float *v);
void sceVu0FTOI4Vector(int *d, const float *s);
void sceVu0ITOF12Vector(float *d, const int *s);
void sceVu0UnitMatrix(mat4 m);
void sceVu0TransMatrix(mat4 d, mat4 s, const float *t);
void sceVu0MulMatrix(mat4 d, mat4 a, mat4 b);
void sceVu0ApplyMatrix(float *d, mat4 m, const float *v);
void sceVu0InversMatrix(mat4 d, mat4 s);
void sceVu0RotTransPers(int *out, mat4 m, const float *v, int mode);

/* Reads the float's bit pattern through a union. Passing the float straight to EXPECT_EQ would
   convert its value instead, turning 1.5 into 1, and would hide the difference between +0 and -0. */
static u32 bits(float f)
{
    union { float f; u32 u; } c;
    c.f = f;
    return c.u;
}

static void checkVectors(void)
{
    static vec4 a = {1.0f, 2.0f, 3.0f, 4.0f}, b = {0.5f, 0.25f, -1.0f, 0.0f}, d;
    static vec4 x = {1.0f, 0.0f, 0.0f, 0.0f}, y = {0.0f, 1.0f, 0.0f, 0.0f};
    static vec4 w2 = {0.0f, 0.0f, 0.0f, 2.0f};
    static vec4 fixed = {1.03f, -2.5f, 0.0f, 100.0f};
    static int ints[4] __attribute__((aligned(16)));
    static const int q12[4] __attribute__((aligned(16))) = {4096, -2048, 1, 0};
    suite_group("vectors");
    sceVu0AddVector(d, a, b);
    /* 1 + 0.5 is 1.5, and z gives 3 - 1 = 2. */
    EXPECT_EQ(bits(d[0]), 0x3FC00000u, "add x");
    EXPECT_EQ(bits(d[2]), 0x40000000u, "add z");
    sceVu0SubVector(d, a, b);
    /* 2 - 0.25 is 1.75. */
    EXPECT_EQ(bits(d[1]), 0x3FE00000u, "sub y");
    /* Only w is nonzero in this input, so a result of 1 shows that the length is taken over all
       four components. */
    sceVu0Normalize(d, w2);
    EXPECT_EQ(bits(d[3]), 0x3F800000u, "normalize counts w");
    /* 1 + 4 + 9 + 16 is 30, so w takes part in this product as well. */
    EXPECT_EQ(bits(sceVu0InnerProduct(a, a)), 0x41F00000u, "inner product"); /* 30 */
    sceVu0OuterProduct(d, x, y);
    EXPECT_EQ(bits(d[2]), 0x3F800000u, "x cross y is z");
    EXPECT_EQ(bits(d[3]), 0u, "outer product w");
    /* Four fraction bits scale by 16: 1.03 becomes 16.48 and is cut to 16, and -2.5 becomes
       exactly -40. */
    sceVu0FTOI4Vector(ints, fixed);
    EXPECT_EQ(ints[0], 16, "ftoi4 truncates");
    EXPECT_EQ(ints[1], -40, "ftoi4 negative");
    /* Twelve fraction bits divide by 4096, so -2048 becomes -0.5. */
    sceVu0ITOF12Vector(d, q12);
    EXPECT_EQ(bits(d[0]), 0x3F800000u, "itof12 one");
    EXPECT_EQ(bits(d[1]), 0xBF000000u, "itof12 minus half");
    suite_group_end();
}

static void checkMatrices(void)
{
    static mat4 m, t, p;
    /* The 9 in w of move must not reach the matrix; t[3][3] is checked to be still 1. */
    static vec4 move = {1.0f, 2.0f, 3.0f, 9.0f}, v = {1.0f, 1.0f, 1.0f, 1.0f}, d;
    static vec4 pv = {1.5f, -2.25f, 8.0f, 2.0f};
    static int screen[4] __attribute__((aligned(16)));
    suite_group("matrices");
    sceVu0UnitMatrix(m);
    EXPECT_EQ(bits(m[2][2]), 0x3F800000u, "unit diagonal");
    EXPECT_EQ(bits(m[2][1]), 0u, "unit off diagonal");
    sceVu0TransMatrix(t, m, move);
    EXPECT_EQ(bits(t[3][3]), 0x3F800000u, "translation keeps w");
    /* With w of v at 1 the translation is added once: 1 + 1 = 2 in x and 1 + 3 = 4 in z. */
    sceVu0ApplyMatrix(d, t, v);
    EXPECT_EQ(bits(d[0]), 0x40000000u, "applied x");
    EXPECT_EQ(bits(d[2]), 0x40800000u, "applied z");
    sceVu0InversMatrix(p, t);
    EXPECT_EQ(bits(p[3][1]), 0xC0000000u, "inverse translation");
    /* The matrix p is both the second operand and the destination, so the product must come out
       right although its input is being replaced. */
    sceVu0MulMatrix(p, t, p);
    /* Comparing with zero bits demands +0; a result of -0 would fail. */
    EXPECT_EQ(bits(p[3][0]), 0u, "matrix times inverse: +0");
    EXPECT_EQ(bits(p[1][1]), 0x3F800000u, "matrix times inverse: identity");
    /* The unit matrix leaves pv as it is, so the division is by its w of 2 and the result has four
       fraction bits: 1.5 / 2 * 16 = 12, -2.25 / 2 * 16 = -18 and 8 / 2 * 16 = 64. */
    sceVu0RotTransPers(screen, m, pv, 1);
    EXPECT_EQ(screen[0], 12, "projected x");
    EXPECT_EQ(screen[1], -18, "projected y");
    EXPECT_EQ(screen[2], 64, "projected z, mode 1");
    suite_group_end();
}

int main(void)
{
    suite_begin("vu0lib");
    checkVectors();
    checkMatrices();
    return suite_end();
}
