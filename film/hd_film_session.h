// The state that the HD film control (on GameThread) shares with the HD film player thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// An event as the player waits on it: auto-reset (the wake event) or manual-reset (finished).
class HdFilmEvent {
public:
    explicit HdFilmEvent(bool manualReset) : manual_(manualReset) {}
    void signal() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        cv_.notify_all();
    }
    // True when the event was set within the time; an auto-reset event is cleared by the wait.
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const bool got = cv_.wait_for(lock, timeout, [this] { return set_; });
        if (got && !manual_) set_ = false;
        return got;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    bool manual_;
};

struct HdFilmSession {
    std::string name;
    std::string path;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> filmTime{0};
    std::atomic<int64_t> lastPictureMs{0};
    std::atomic<uint32_t> pictures{0};
    HdFilmEvent wakeEvent{false};
    HdFilmEvent finishedEvent{true};
    int64_t startPts = -1;
};

// The monotonic clock in whole milliseconds.
int64_t hdFilmNowMs();

// The player thread's body; it holds the session until it returns.
void hdFilmThread(std::shared_ptr<HdFilmSession> session);
