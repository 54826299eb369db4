#include "panel/black_box.h"

#include <atomic>
#include <cstdlib>

namespace {

// The recorder (frame ring, report writer, crash handlers) is not built yet, so the black box
// stays off whatever GVR_BLACKBOX says; the calls keep their off behaviour.
std::atomic<bool> blackBoxOn{false};
std::atomic<PS2Runtime*> recordedRuntime{nullptr};
std::atomic<bool> windowClosed{false};
std::atomic<bool> programClosing{false};

}  // namespace

void initBlackBox() { blackBoxOn.store(false); }

bool isBlackBoxOn() { return blackBoxOn.load(); }

void setBlackBoxRuntime(PS2Runtime* runtime) { recordedRuntime.exchange(runtime); }

PS2Runtime* blackBoxRuntime() { return recordedRuntime.load(); }

void installBlackBoxLoadHook(PS2Runtime*) {}

void blackBoxCaptureFrame(const uint8_t*, uint32_t, uint32_t) {}

void blackBoxWindowClosed() {
    windowClosed.store(true);
    programClosing.store(true);
}

bool wasBlackBoxWindowClosed() { return windowClosed.load(); }

void blackBoxFatal(const char*, const char*) {}
