/* Weak stand-ins for the VU0 library routines that the vu0lib program calls and the runtime
   serves: the translator binds these names to host handlers, so the bodies never run. */
#define UNUSED(x) (void)(x)

/* The parameters are only cast to void, so a destination keeps its contents. Being weak, the
   definition yields to a strong one of the same name at link time. */
__attribute__((weak)) void sceVu0AddVector(float *d, const float *x, const float *y) { UNUSED(d); UNUSED(x); UNUSED(y); }
__attribute__((weak)) void sceVu0SubVector(float *d, const float *x, const float *y) { UNUSED(d); UNUSED(x); UNUSED(y); }
__attribute__((weak)) void sceVu0Normalize(float *d, const float *s) { UNUSED(d); UNUSED(s); }
__attribute__((weak)) float sceVu0InnerProduct(const float *x, const float *y) { UNUSED(x); UNUSED(y); return 0.0f; }
__attribute__((weak)) void sceVu0OuterProduct(float *d, const float *u, const float *v) { UNUSED(d); UNUSED(u); UNUSED(v); }
__attribute__((weak)) void sceVu0FTOI4Vector(int *d, const float *s) { UNUSED(d); UNUSED(s); }
__attribute__((weak)) void sceVu0ITOF12Vector(float *d, const int *s) { UNUSED(d); UNUSED(s); }
/* A parameter declared as mat4 in the vu0lib program is adjusted by C to a pointer to rows of four
   floats, so float (*m)[4] matches that prototype without the typedef. */
__attribute__((weak)) void sceVu0UnitMatrix(float (*m)[4]) { UNUSED(m); }
__attribute__((weak)) void sceVu0TransMatrix(float (*d)[4], float (*s)[4], const float *t) { UNUSED(d); UNUSED(s); UNUSED(t); }
__attribute__((weak)) void sceVu0MulMatrix(float (*d)[4], float (*a)[4], float (*b)[4]) { UNUSED(d); UNUSED(a); UNUSED(b); }
__attribute__((weak)) void sceVu0ApplyMatrix(float *d, float (*m)[4], const float *v) { UNUSED(d); UNUSED(m); UNUSED(v); }
__attribute__((weak)) void sceVu0InversMatrix(float (*d)[4], float (*s)[4]) { UNUSED(d); UNUSED(s); }
/* The mode is ignored like the other arguments, and the integer output is left as it was. */
__attribute__((weak)) void sceVu0RotTransPers(int *o, float (*m)[4], const float *v, int mode) { UNUSED(o); UNUSED(m); UNUSED(v); UNUSED(mode); }
