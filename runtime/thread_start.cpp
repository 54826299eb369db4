#include "runtime/thread_start.h"

#include <atomic>

namespace {

std::atomic<void (*)()> preparation{nullptr};
thread_local bool prepared = false;

}  // namespace

void prepareHostThread() {
    if (prepared) return;
    void (*prepare)() = preparation.load(std::memory_order_acquire);
    if (prepare == nullptr) return;
    prepare();
    prepared = true;
}

void setHostThreadPreparation(void (*prepare)()) { preparation.store(prepare, std::memory_order_release); }
