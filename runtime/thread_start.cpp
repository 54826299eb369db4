/*
 * Gives each calling thread the registered signal mask and preparation, at most once each. Atomics
 * hold what is registered for the process; thread-local flags hold what this thread has done. A
 * call that finds nothing registered leaves its flag down, so a later call can still do the work.
 */
#include "runtime/thread_start.h"

#include <pthread.h>

#include <atomic>

namespace {

std::atomic<void (*)()> preparation{nullptr};
thread_local bool prepared = false;

// Written before the flag is raised, read only after it is seen raised.
sigset_t blockedSignals;
std::atomic<bool> signalsRegistered{false};
thread_local bool signalsBlocked = false;

}  // namespace

void prepareHostThread() {
    if (!signalsBlocked && signalsRegistered.load(std::memory_order_acquire)) {
        pthread_sigmask(SIG_BLOCK, &blockedSignals, nullptr);
        signalsBlocked = true;
    }
    if (prepared) return;
    void (*prepare)() = preparation.load(std::memory_order_acquire);
    if (prepare == nullptr) return;
    prepare();
    // Raised only after prepare returns; the signal mask has its own flag.
    prepared = true;
}

void setHostThreadPreparation(void (*prepare)()) { preparation.store(prepare, std::memory_order_release); }

void setHostThreadBlockedSignals(const sigset_t* signals) {
    if (signals == nullptr) {
        signalsRegistered.store(false, std::memory_order_release);
        return;
    }
    blockedSignals = *signals;
    signalsRegistered.store(true, std::memory_order_release);
}
