// Guest file calls on the host file layer, and the capture of VAG files read by the guest.
#include "kernel/file_calls.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "kernel/sif_rpc.h"
#include "runtime/engine_log.h"
#include "runtime/host_paths.h"
#include "runtime/ps2_runtime.h"
#include "storage/guest_files.h"

namespace {

using sif_rpc::argument;
using sif_rpc::setResult;

// Carries out the guest's file calls by turning register arguments into host paths, buffers and
// counts, calling the guest file layer and putting a result or -1 back for the guest. Path calls
// go through pathArgument first, and the three that create or delete entries share entryCall,
// which picks its messages from a table. fioRead also watches for data that begins with a VAG
// header and collects it per descriptor, and fioClose hands the collection to the registered sink
// and forgets it. The collections and the sink are shared by all callers under one mutex.
constexpr size_t kPathLimit = 1024;
constexpr size_t kVagCaptureLimit = 0x1000000;  // 16 MiB
// A capture shorter than this is dropped at close without reaching the sink.
constexpr size_t kVagMinimum = 48;
// Three 4-byte words, three 8-byte times and the high size word: 12 + 24 + 4 = 40 bytes.
// fioGetstat has the whole block translated at this size before it writes.
constexpr uint32_t kStatBlockSize = 40;

struct VagCapture {
    // Bytes in the order the reads delivered them; fioRead stops adding a chunk that would take
    // the total past kVagCaptureLimit.
    std::vector<uint8_t> capturedBytes;
    uint32_t guestAddress = 0;
};

// Guards both vagCaptures and vagSink; take it for any access to either.
std::mutex vagCaptureMutex;
// Keyed by guest descriptor. fioRead creates an entry and a successful fioClose removes it, so a
// later file given the same number starts without old bytes.
std::unordered_map<int, VagCapture> vagCaptures;
VagSampleSink vagSink;

// Accepts the tag in either byte order. The size test comes first because memcmp reads four bytes.
bool startsWithVagHeader(const uint8_t* data, size_t size) {
    return size >= 4 && (std::memcmp(data, "VAGp", 4) == 0 || std::memcmp(data, "pGAV", 4) == 0);
}

// The path at a guest address; false when it does not translate or runs to the end of its
// window without a terminator.
bool guestPath(uint8_t* rdram, uint32_t address, std::string& path) {
    return readGuestPathString(rdram, address, kPathLimit, path);
}

void errorLine(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

// The path argument in a0; when it cannot be read, reports invalidText and returns -1 to the
// guest.
bool pathArgument(uint8_t* rdram, R5900Context* ctx, const char* invalidText, std::string& path) {
    // Success leaves the guest's result untouched. After false the result is already -1, so
    // callers return at once without setting another.
    if (guestPath(rdram, argument(ctx, reg::a0), path)) return true;
    errorLine(invalidText);
    setResult(ctx, -1);
    return false;
}

void successLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    engineLogAppend(text);
}

// Fills eight bytes: 0, second, minute, hour, day, month from 1, then the year with its low byte
// first. The year 2004 is 0x07D4, stored as D4 07. The time is in the host's local zone.
void encodeTime(int64_t seconds, uint8_t* out) {
    std::memset(out, 0, 8);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // A time that cannot be converted leaves all eight bytes zero from the memset above.
    if (!localtime_r(&t, &local)) return;
    out[1] = static_cast<uint8_t>(local.tm_sec);
    out[2] = static_cast<uint8_t>(local.tm_min);
    out[3] = static_cast<uint8_t>(local.tm_hour);
    out[4] = static_cast<uint8_t>(local.tm_mday);
    out[5] = static_cast<uint8_t>(local.tm_mon + 1);
    const uint16_t year = static_cast<uint16_t>(local.tm_year + 1900);
    out[6] = static_cast<uint8_t>(year & 0xFF);
    out[7] = static_cast<uint8_t>(year >> 8);
}

// The values index kEntryTexts, so the order here and the order of its rows must change together.
enum class EntryCall { Mkdir, Rmdir, Remove };

struct EntryTexts {
    const char* invalidPath;
    const char* translate;  // followed by the guest path and "'" when withPath
    bool withPath;
    const char* failure;
    const char* success;
};

// One row per EntryCall value, in the same order. The Remove row has withPath false, so its
// translation message is printed without the guest path.
constexpr EntryTexts kEntryTexts[] = {
    {"fioMkdir error: Invalid path address", "fioMkdir error: Failed to translate path '", true,
     "fioMkdir error: create_directory failed for '", "fioMkdir: Created directory '"},
    {"fioRmdir error: Invalid path address", "fioRmdir error: Failed to translate path '", true,
     "fioRmdir error: remove failed for '", "fioRmdir: Removed directory '"},
    {"fioRemove error: Invalid path", "fioRemove error: Path translate fail", false,
     "fioRemove error: remove failed for '", "fioRemove: Removed file '"},
};

void entryCall(EntryCall which, uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const EntryTexts& texts = kEntryTexts[static_cast<int>(which)];
    std::string path;
    if (!pathArgument(rdram, ctx, texts.invalidPath, path)) return;
    std::string host;
    // A null runtime is reported with the same message as a path that does not translate, and
    // nothing on the host is touched.
    if (!runtime || !resolveGuestHostPath(path, makeGuestDeviceRoots(), host)) {
        errorLine(texts.withPath ? std::string(texts.translate) + path + "'" : std::string(texts.translate));
        setResult(ctx, -1);
        return;
    }
    std::error_code ec;
    bool failed = false;
    if (which == EntryCall::Mkdir) {
        const bool created = std::filesystem::create_directory(host, ec);
        // create_directory answers false without an error when the directory is already there, so
        // only false together with an error counts as failure; making an existing directory gives
        // the guest 0.
        failed = !created && ec;
    } else {
        const bool removed = std::filesystem::remove(host, ec);
        // remove answers false with no error when nothing exists at the path. Setting a code here
        // makes that a failure and gives the message below a real reason to print.
        if (!removed && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        failed = !removed || ec;
    }
    if (failed) {
        errorLine(std::string(texts.failure) + host + "': " + ec.message());
        setResult(ctx, -1);
        return;
    }
    successLine(std::string(texts.success) + host + "'");
    setResult(ctx, 0);
}

}  // namespace

GuestDeviceRoots makeGuestDeviceRoots() {
    const HostPathConfig& config = hostPathConfig();
    return GuestDeviceRoots{config.hostRoot.string(), config.cdromRoot.string(), config.mcRoot.string()};
}

void setVagSampleSink(VagSampleSink sink) {
    // The lock makes a replacement wait for a delivery in progress in fioClose. An empty sink
    // turns delivery off, while captures are still collected and erased.
    std::lock_guard lock(vagCaptureMutex);
    vagSink = std::move(sink);
}

namespace ps2_syscalls {

void fioOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    if (!pathArgument(rdram, ctx, "fioOpen error: Invalid path address", path)) return;
    if (!runtime) {
        setResult(ctx, -1);
        return;
    }
    setResult(ctx, openGuestFile(runtime->guestFiles, path, argument(ctx, reg::a1), makeGuestDeviceRoots(),
                                 runtime->romFiles));
}

void fioClose(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const int fd = static_cast<int>(argument(ctx, reg::a0));
    // A failed close returns before the capture step, so bytes collected for that descriptor stay
    // in the map.
    if (!runtime || closeGuestFile(runtime->guestFiles, fd) < 0) {
        setResult(ctx, -1);
        return;
    }
    {
        // The sink runs with this mutex held, so it must not call setVagSampleSink, fioRead or
        // fioClose on the same thread, which would block on the lock. The data pointer it gets
        // belongs to the capture erased just after, so the sink has to copy what it keeps.
        std::lock_guard lock(vagCaptureMutex);
        auto it = vagCaptures.find(fd);
        if (it != vagCaptures.end()) {
            const VagCapture& capture = it->second;
            if (capture.capturedBytes.size() >= kVagMinimum &&
                startsWithVagHeader(capture.capturedBytes.data(), capture.capturedBytes.size()) && vagSink)
                vagSink(runtime, capture.capturedBytes.data(), capture.capturedBytes.size(), capture.guestAddress);
            vagCaptures.erase(it);
        }
    }
    setResult(ctx, 0);
}

void fioRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int fd = static_cast<int>(argument(ctx, reg::a0));
    const uint32_t buffer = argument(ctx, reg::a1);
    const uint32_t count = argument(ctx, reg::a2);
    // Only the first byte is translated here; the length is bounded further down. Because this
    // comes before the zero-count test, an empty read with a bad buffer gives -1, not 0.
    uint8_t* host = ps2RangeToHostPtr(rdram, buffer, 1);
    if (!host) {
        errorLine("fioRead error: Invalid buffer address for fd " + std::to_string(fd));
        setResult(ctx, -1);
        return;
    }
    if (!runtime) {
        errorLine("fioRead error: Invalid file descriptor " + std::to_string(fd));
        setResult(ctx, -1);
        return;
    }
    if (count == 0) {
        setResult(ctx, 0);
        return;
    }
    // A count that runs past the end of guest memory is cut there.
    const uint64_t n = std::min<uint64_t>(count, ps2BytesToWindowEnd(rdram, buffer));
    const int64_t read = readGuestFile(runtime->guestFiles, fd, host, n);
    if (read < 0) {
        setResult(ctx, -1);
        return;
    }
    {
        std::lock_guard lock(vagCaptureMutex);
        auto it = vagCaptures.find(fd);
        // The bytes actually read, which may be fewer than asked for, decide what is captured.
        const size_t got = static_cast<size_t>(read);
        if (it != vagCaptures.end()) {
            if (it->second.capturedBytes.size() + got <= kVagCaptureLimit)
                it->second.capturedBytes.insert(it->second.capturedBytes.end(), host, host + got);
        } else if (got >= 4 && startsWithVagHeader(host, got)) {
            // Any read on a descriptor without a capture can start one, not just its first,
            // provided its data opens with the header.
            VagCapture& capture = vagCaptures[fd];
            // Set once, from the read that starts the capture; later reads add bytes but leave the
            // address alone.
            capture.guestAddress = buffer;
            if (got <= kVagCaptureLimit) capture.capturedBytes.assign(host, host + got);
        }
    }
    setResult(ctx, static_cast<int32_t>(read));
}

void fioWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int fd = static_cast<int>(argument(ctx, reg::a0));
    const uint32_t buffer = argument(ctx, reg::a1);
    const uint32_t count = argument(ctx, reg::a2);
    const uint8_t* host = ps2RangeToHostPtr(rdram, buffer, 1);
    if (!host || !runtime) {
        setResult(ctx, -1);
        return;
    }
    if (count == 0) {
        setResult(ctx, 0);
        return;
    }
    // Bounded like a read: with 100 bytes left in the window and a count of 300, 100 bytes are
    // written and the guest sees the layer's result for those.
    const uint64_t n = std::min<uint64_t>(count, ps2BytesToWindowEnd(rdram, buffer));
    const int64_t written = writeGuestFile(runtime->guestFiles, fd, host, n);
    setResult(ctx, written < 0 ? -1 : static_cast<int32_t>(written));
}

void fioLseek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const int fd = static_cast<int>(argument(ctx, reg::a0));
    // The register is taken as signed so that backward seeks work: 0xFFFFFFF0 becomes -16.
    const int32_t offset = static_cast<int32_t>(argument(ctx, reg::a1));
    const uint32_t whence = argument(ctx, reg::a2);
    if (!runtime) {
        errorLine("fioLseek error: Invalid file descriptor " + std::to_string(fd));
        setResult(ctx, -1);
        return;
    }
    // whence is unsigned, so a negative guest value turns into a large one and is refused here as
    // well.
    if (whence >= 3) {
        errorLine("fioLseek error: Invalid whence value " + std::to_string(whence) + " for fd " + std::to_string(fd));
        setResult(ctx, -1);
        return;
    }
    const int64_t p = seekGuestFile(runtime->guestFiles, fd, offset, static_cast<int>(whence));
    if (p < 0) {
        setResult(ctx, -1);
        return;
    }
    // The guest gets a signed 32-bit result, in which 0x80000000 would read as negative. The
    // largest position reported is 0x7FFFFFFF.
    if (p >= (int64_t{1} << 31)) {
        errorLine("fioLseek warning: New position exceeds 32-bit for fd " + std::to_string(fd));
        setResult(ctx, -1);
        return;
    }
    setResult(ctx, static_cast<int32_t>(p));
}

void fioMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { entryCall(EntryCall::Mkdir, rdram, ctx, runtime); }
void fioRmdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { entryCall(EntryCall::Rmdir, rdram, ctx, runtime); }
void fioRemove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    entryCall(EntryCall::Remove, rdram, ctx, runtime);
}

void fioChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    if (!pathArgument(rdram, ctx, "fioChdir error: Invalid path address", path)) return;
    GuestFileStat stat;
    // runtime is tested first because romFiles is reached through it. A path that exists but is
    // not a directory gives -1.
    const bool ok = runtime && statGuestPath(path, makeGuestDeviceRoots(), runtime->romFiles, stat) && stat.isDirectory;
    setResult(ctx, ok ? 0 : -1);
}

void fioGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string path;
    if (!pathArgument(rdram, ctx, "fioGetstat error: Invalid path addr", path)) return;
    uint8_t* block = ps2RangeToHostPtr(rdram, argument(ctx, reg::a1), kStatBlockSize);
    if (!block) {
        errorLine("fioGetstat error: Invalid buffer addr");
        setResult(ctx, -1);
        return;
    }
    GuestFileStat stat;
    if (!runtime || !statGuestPath(path, makeGuestDeviceRoots(), runtime->romFiles, stat)) {
        setResult(ctx, -1);
        return;
    }
    // A writable directory gives 0x20 + 0x04 + 0x01 + 0x02 = 0x27, and a read-only file 0x15.
    const uint32_t mode = (stat.isDirectory ? 0x20u : 0x10u) | 0x04u | 0x01u | (stat.readOnly ? 0u : 0x02u);
    // The third word holds the low 32 bits of the size; the high half goes to offset 36, after the
    // times. A size of 0x100000010 is split into 0x10 here and 1 there.
    const uint32_t words[3] = {mode, 0, static_cast<uint32_t>(stat.size)};
    std::memcpy(block, words, sizeof words);
    encodeTime(stat.createTime, block + 12);
    encodeTime(stat.accessTime, block + 20);
    encodeTime(stat.modifyTime, block + 28);
    const uint32_t high = static_cast<uint32_t>(stat.size >> 32);
    std::memcpy(block + 36, &high, 4);
    setResult(ctx, 0);
}

}  // namespace ps2_syscalls
