// The black box's log capture: stdout and stderr pass through pipes; a reader thread per stream
// forwards every byte to the stream's first target unchanged and stores the lines that are not
// quiet as event notes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "panel/black_box_internal.h"
#include "runtime/thread_start.h"

namespace black_box {
namespace {

constexpr size_t kPipeBytes = 65536;
constexpr size_t kPendingLimit = 65536;

// The routed streams (index = descriptor 1 or 2): the pipe's read end, whether its reader holds
// bytes not yet forwarded, and the first target, to tell when stderr goes where stdout goes.
struct RoutedStream {
    std::atomic<int> readEnd{-1};
    std::atomic<int> busy{0};
    bool routed = false;
    dev_t device = 0;
    ino_t inode = 0;
};
RoutedStream routedStreams[3];

bool idle() {
    for (int d = 1; d <= 2; ++d) {
        const int fd = routedStreams[d].readEnd.load();
        if (fd < 0) continue;
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return false;
        if (routedStreams[d].busy.load() != 0) return false;
    }
    return true;
}

// A signal must not end the reader: a reader gone fills the pipe and blocks every print.
void writeAll(int descriptor, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(descriptor, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the first target is gone: the notes still get the text
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool beginsWith(const char* line, size_t length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return n <= length && std::memcmp(line, prefix, n) == 0;
}

void storeLine(const char* line, size_t length) {
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0 || beginsWith(line, length, "[blackbox]")) return;
    if (const char* const* quiet = state().config.quietPrefixes) {
        for (; *quiet != nullptr; ++quiet)
            if (beginsWith(line, length, *quiet)) return;
    }
    char text[kNoteTextSize];
    const size_t n = length < kNoteTextSize - 1 ? length : kNoteTextSize - 1;
    std::memcpy(text, line, n);
    text[n] = '\0';
    appendNote(text, 0);
}

}  // namespace

bool teeOutputStream(FILE* stream, int descriptor) {
    std::fflush(stream);
    struct stat target {};
    const bool known = fstat(descriptor, &target) == 0;
    // stderr bound for stdout's own target (GVR_LOG, one terminal) shares stdout's pipe, so the
    // two keep the order in which they were written.
    if (descriptor == 2 && known && routedStreams[1].routed && routedStreams[1].device == target.st_dev &&
        routedStreams[1].inode == target.st_ino) {
        if (dup2(1, 2) < 0) return false;
        std::setvbuf(stream, nullptr, _IONBF, 0);
        return true;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    (void)fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
    const int saved = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (dup2(fds[1], descriptor) < 0) {
        close(fds[0]);
        close(fds[1]);
        if (saved >= 0) close(saved);
        return false;
    }
    close(fds[1]);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    if (descriptor == 1 || descriptor == 2) {
        RoutedStream& routed = routedStreams[descriptor];
        routed.readEnd.store(fds[0]);
        routed.routed = known;
        routed.device = target.st_dev;
        routed.inode = target.st_ino;
    }
    std::thread([reader = fds[0], saved] {
        prepareHostThread();
        outputPipeReader(reader, saved);
    }).detach();
    return true;
}

void drainCapturedOutput() {
    // Idle twice in a row, 1 ms apart, or half a second at most.
    int quiet = 0;
    for (int i = 0; i < 500 && quiet < 2; ++i) {
        quiet = idle() ? quiet + 1 : 0;
        timespec t{0, 1000000L};
        nanosleep(&t, nullptr);
    }
}

void outputPipeReader(int readDescriptor, int savedDescriptor) {
    std::atomic<int>* busy = nullptr;
    for (int d = 1; d <= 2; ++d)
        if (routedStreams[d].readEnd.load() == readDescriptor) busy = &routedStreams[d].busy;
    std::string pending;
    pending.reserve(kPendingLimit + 4096);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(readDescriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (busy != nullptr) busy->store(1);
        if (savedDescriptor >= 0) writeAll(savedDescriptor, buffer, static_cast<size_t>(n));
        pending.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            const size_t feed = pending.find('\n', start);
            if (feed == std::string::npos) break;
            storeLine(pending.data() + start, feed - start);
            start = feed + 1;
        }
        pending.erase(0, start);
        if (pending.size() > kPendingLimit) pending.clear();
        if (busy != nullptr) busy->store(0);
    }
    close(readDescriptor);
}

}  // namespace black_box
