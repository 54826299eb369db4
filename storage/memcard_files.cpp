// Card files: sceMcOpen, sceMcClose, sceMcRead, sceMcWrite, sceMcSeek and sceMcFlush. A card
// file is held in memory while it is open, one copy for all its descriptors; writes change that
// copy only, and the host file is replaced durably when the last descriptor is closed or the
// game flushes the file, so the file on disk is always a save the game finished.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "storage/memcard_detail.h"
#include "stubs/stub_convention.h"

namespace memcard::detail {

namespace {

// The whole file, refused when it is larger than the card.
bool loadCardFile(const fs::path& path, std::vector<uint8_t>& image) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return false;
    image.clear();
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, stream);
        if (image.size() + n > kMaxCardFileBytes) {
            ok = false;
            break;
        }
        image.insert(image.end(), chunk, chunk + n);
        if (n < sizeof chunk) {
            ok = !std::ferror(stream);
            break;
        }
    }
    std::fclose(stream);
    return ok;
}

}  // namespace

const char* mcOpenModeFor(int32_t flags, bool exists) {
    const int32_t access = flags & kOpenAccess;
    const bool append = (flags & kOpenAppend) != 0;
    const bool replace = (flags & kOpenTruncate) != 0 || ((flags & kOpenCreate) != 0 && !exists);
    const char* mode = "rb";
    if (access == 3) mode = append ? (exists ? "a+b" : "w+b") : (replace ? "w+b" : "r+b");
    else if (access == 2) mode = append ? (exists ? "ab" : "wb") : (replace ? "wb" : "r+b");
    if ((flags & (kOpenCreate | kOpenAccess)) == kOpenCreate && !exists) mode = "w+b";
    return mode;
}

std::optional<McOpenFile> openMemoryCardHostFile(const fs::path& hostPath, int32_t flags,
                                                 std::shared_ptr<McFileImage> shared) {
    const bool exists = hostPathExists(hostPath);
    std::error_code ec;
    if (exists && !fs::is_regular_file(hostPath, ec)) return std::nullopt;  // no devices or pipes
    const std::string_view mode = mcOpenModeFor(flags, exists);
    // A save the user made read-only is not written, as the host's own open would refuse it.
    if (exists && mode != "rb" && ::access(hostPath.c_str(), W_OK) != 0) return std::nullopt;
    McOpenFile file;
    file.canRead = mode == "rb" || mode.find('+') != std::string_view::npos;
    file.canWrite = mode != "rb";
    file.append = mode.front() == 'a';
    const bool keepsContents = mode.front() == 'r' || mode.front() == 'a';
    if (!exists) {
        if (mode.front() == 'r') return std::nullopt;
        if (!replaceFileDurably(hostPath, nullptr, 0)) return std::nullopt;
        shared = nullptr;  // a new file: whatever was open under this name is gone
    }
    if (!shared) {
        shared = std::make_shared<McFileImage>();
        shared->hostPath = hostPath;
        if (exists && keepsContents && !loadCardFile(hostPath, shared->bytes)) return std::nullopt;
    }
    if (exists && !keepsContents) {
        // The truncation reaches the disk with the commit of the new contents, so that a crash
        // before they are written keeps the old save.
        shared->bytes.clear();
        shared->dirty = true;
    }
    file.image = std::move(shared);
    return file;
}

std::shared_ptr<McFileImage> findOpenImage(const MemoryCardState& state, const fs::path& hostPath) {
    for (const auto& [fd, file] : state.openFiles)
        if (!file.image->detached && file.image->hostPath == hostPath) return file.image;
    return nullptr;
}

int32_t registerMemoryCardFile(MemoryCardState& state, McOpenFile&& file) {
    if (state.openFiles.size() >= kMaxOpenFiles) return kResultNoDescriptor;
    int32_t candidate = state.nextFd < 1 ? 1 : state.nextFd;
    while (state.openFiles.count(candidate) != 0) ++candidate;
    state.nextFd = candidate + 1;
    state.openFiles.emplace(candidate, std::move(file));
    return candidate;
}

bool commitMemoryCardImage(McFileImage& image) {
    if (!image.dirty || image.detached) return true;
    if (!replaceFileDurably(image.hostPath, image.bytes.data(), image.bytes.size())) return false;
    image.dirty = false;
    return true;
}

bool closeMemoryCardFile(MemoryCardState& state, int32_t fd) {
    auto it = state.openFiles.find(fd);
    if (it == state.openFiles.end()) return false;
    const std::shared_ptr<McFileImage> image = std::move(it->second.image);
    state.openFiles.erase(it);
    // Only the descriptors in the table share the contents: the last one commits them.
    return image.use_count() > 1 || commitMemoryCardImage(*image);
}

}  // namespace memcard::detail

using namespace memcard::detail;

namespace {

// The card's mutex, waited for at most two seconds: a thread stopped inside a card routine at
// the program's end never lets it go.
bool lockCardForEnd(MemoryCardState& state) {
    for (int i = 0; i < 200; ++i) {
        if (state.mutex.try_lock()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool sameHostFile(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

void commitMemoryCardFiles() {
    MemoryCardState& state = memoryCardState();
    if (!lockCardForEnd(state)) return;
    for (auto& [fd, file] : state.openFiles) commitMemoryCardImage(*file.image);
    state.mutex.unlock();
}

bool commitOpenMemoryCardFile(const fs::path& hostPath) {
    MemoryCardState& state = memoryCardState();
    std::lock_guard lock(state.mutex);
    bool written = true;
    for (auto& [fd, file] : state.openFiles)
        if (!file.image->detached && sameHostFile(file.image->hostPath, hostPath))
            written = commitMemoryCardImage(*file.image) && written;
    return written;
}

namespace {

using ps2_stubs::GuestPointer;

// The routines on a descriptor (a0): under the card mutex, -4 when it is not open, else the
// result of work(state, fd, file); recorded with cmd; v0 = 0.
template <typename Work>
void runFileRoutine(R5900Context* ctx, int32_t cmd, Work&& work) {
    const int32_t fd = ps2_stubs::argS32(ctx, reg::a0);
    MemoryCardState& state = memoryCardState();
    {
        std::lock_guard lock(state.mutex);
        auto it = state.openFiles.find(fd);
        recordResult(state, cmd, it == state.openFiles.end() ? kResultNoEntry : work(state, fd, it->second));
    }
    ps2_stubs::setReturnS32(ctx, 0);
}

// sceMcRead and sceMcWrite (a0 descriptor, a1 buffer, a2 size): a size of 0 or less gives 0
// whether the descriptor is open or not; a buffer without a pointer gives -5; move(file,
// buffer, n) moves at most n bytes, never past the end of the buffer's window.
template <typename Move>
void transfer(uint8_t* rdram, R5900Context* ctx, int32_t cmd, Move&& move) {
    const int32_t size = ps2_stubs::argS32(ctx, reg::a2);
    GuestPointer buffer;
    if (rdram != nullptr && size > 0) buffer = ps2_stubs::guestPointer(rdram, ps2_stubs::argU32(ctx, reg::a1));
    if (size <= 0) {
        MemoryCardState& state = memoryCardState();
        {
            std::lock_guard lock(state.mutex);
            recordResult(state, cmd, 0);
        }
        ps2_stubs::setReturnS32(ctx, 0);
        return;
    }
    runFileRoutine(ctx, cmd, [&](MemoryCardState&, int32_t, McOpenFile& file) {
        if (!buffer) return kResultRefused;
        return move(file, buffer, std::min<uint64_t>(static_cast<uint64_t>(size), buffer.window));
    });
}

}  // namespace

namespace ps2_stubs {

void sceMcOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string name = readGuestString(rdram, nullptr, argU32(ctx, reg::a2));
    const int32_t flags = argS32(ctx, reg::a3);
    runPortRoutine(ctx, kCmdOpen, true, [&](MemoryCardState& state, int32_t port) {
        const std::string cardPath = normalizeMemoryCardPath(state.ports[port].currentDir, name);
        const fs::path host = memoryCardHostPath(port, cardPath);
        if (host.empty()) return kResultNoEntry;
        std::error_code ec;
        const bool exists = hostPathExists(host);
        if (cardPath == "/" || (exists && fs::is_directory(host, ec))) return kResultRefused;
        if (!exists && (flags & kOpenCreate) == 0) return kResultNoEntry;
        if (!hostPathExists(host.parent_path())) return kResultNoEntry;
        std::optional<McOpenFile> file = openMemoryCardHostFile(host, flags, findOpenImage(state, host));
        if (!file) return exists ? kResultRefused : kResultNoEntry;
        file->port = port;
        return registerMemoryCardFile(state, std::move(*file));
    });
}

void sceMcClose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    runFileRoutine(ctx, kCmdClose, [](MemoryCardState& state, int32_t fd, McOpenFile&) {
        return closeMemoryCardFile(state, fd) ? 0 : kResultNoEntry;
    });
}

void sceMcRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    transfer(rdram, ctx, kCmdRead, [](McOpenFile& file, const GuestPointer& buffer, uint64_t wanted) {
        if (!file.canRead) return kResultRefused;
        const std::vector<uint8_t>& bytes = file.image->bytes;
        const uint64_t left = file.position < bytes.size() ? bytes.size() - file.position : 0;
        const uint64_t n = std::min(wanted, left);
        if (n > 0) std::memcpy(buffer.host, bytes.data() + file.position, n);
        file.position += n;
        return static_cast<int32_t>(n);
    });
}

void sceMcWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    transfer(rdram, ctx, kCmdWrite, [](McOpenFile& file, const GuestPointer& buffer, uint64_t n) {
        if (!file.canWrite) return kResultRefused;
        std::vector<uint8_t>& bytes = file.image->bytes;
        const uint64_t start = file.append ? bytes.size() : file.position;
        if (start + n > kMaxCardFileBytes) return kResultRefused;
        // In memory only: the cost of a write is what it writes.
        if (bytes.size() < start + n) bytes.resize(start + n, 0);
        std::memcpy(bytes.data() + start, buffer.host, n);
        file.position = start + n;
        file.image->dirty = true;
        return static_cast<int32_t>(n);
    });
}

void sceMcSeek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t offset = argS32(ctx, reg::a1);
    const int32_t origin = argS32(ctx, reg::a2);
    runFileRoutine(ctx, kCmdSeek, [&](MemoryCardState&, int32_t, McOpenFile& file) {
        const int64_t base = origin == 1 ? static_cast<int64_t>(file.position)
                             : origin == 2 ? static_cast<int64_t>(file.image->bytes.size())
                                           : 0;
        const int64_t position = base + offset;
        if (position < 0 || position > std::numeric_limits<int32_t>::max()) return kResultRefused;
        file.position = static_cast<uint64_t>(position);
        return static_cast<int32_t>(position);
    });
}

void sceMcFlush(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    runFileRoutine(ctx, kCmdFlush, [](MemoryCardState&, int32_t, McOpenFile& file) {
        return commitMemoryCardImage(*file.image) ? 0 : kResultRefused;
    });
}

}  // namespace ps2_stubs
