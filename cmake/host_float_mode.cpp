// Put into every gvr program: some shared libraries we link (SoundTouch among them) are built
// with fast-math and switch on flush-to-zero and denormals-are-zero when they load. The console's
// float model is computed with the host's default mode, so it is restored before main, after
// every library loaded at start-up has run its constructors; threads created later inherit it.
#include <xmmintrin.h>

namespace {

[[gnu::constructor]] void restoreDefaultFloatMode() {
    constexpr unsigned kFlushToZero = 0x8000u, kDenormalsAreZero = 0x0040u;
    _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
}

}  // namespace
