// The stub module's shared state and helpers: the pointer translation out of line, the reverse
// translation, the size clamp, the diagnostic sink, the logger stubs and the stdio handle map.
#include "stubs/stub_convention.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/engine_log.h"
#include "runtime/ps2_memory.h"

namespace ps2_stubs {

namespace {

// The address helpers here all rest on guestPointer's mapping, or on its reverse for host pointers
// into RAM. Two tables, the clamp counters and the stdio handles, are shared by all callers, each
// with its own mutex held only while the table is touched. Handles pass from addStdioHandle
// through lookupStdioHandle to removeStdioHandle, and none of these closes a stream.
constexpr uint32_t kClampReportsPerOperation = 16;
constexpr uint32_t kLoggerReports = 8;

struct ClampCounters {
    std::mutex mutex;
    std::unordered_map<std::string, uint32_t> counts;
};

// A function-local static is built on first use, so the order in which other files' globals start
// does not matter.
ClampCounters& clampCounters() {
    static ClampCounters counters;
    return counters;
}

struct StdioHandles {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::FILE*> streams;
    uint32_t nextHandle = 1;
};

StdioHandles& stdioHandles() {
    static StdioHandles handles;
    return handles;
}

}  // namespace

uint8_t* guestScratchpad() { return scratchpadHostPointer; }

uint8_t* ps2AddrToHostPtr(uint8_t* rdram, uint32_t address) {
    return guestPointer(rdram, address).host;
}

uint32_t hostPtrToPs2Addr(uint8_t* rdram, const void* host) {
    // A host pointer below rdram wraps to a huge unsigned distance, so the single comparison below
    // rejects both sides.
    const uint64_t d = reinterpret_cast<uintptr_t>(host) - reinterpret_cast<uintptr_t>(rdram);
    if (rdram != nullptr && d < kGuestRamSize) return static_cast<uint32_t>(d);
    std::fprintf(stderr,
                 "Warning: hostPtrToPs2Addr failed - host pointer %p is outside rdram range [%p, %p)\n",
                 host, static_cast<const void*>(rdram),
                 static_cast<const void*>(rdram ? rdram + kGuestRamSize : nullptr));
    // This is also the correct answer for the first byte of RAM; only the warning tells the two
    // apart.
    return 0;
}

uint32_t memOpClampSize(uint32_t size, const char* operation) {
    if (size <= kGuestRamSize) return size;
    const std::string name = operation ? operation : "memop";
    uint32_t count;
    {
        ClampCounters& counters = clampCounters();
        std::lock_guard lock(counters.mutex);
        // The count is copied under the lock so that the printing can happen outside it; from the
        // 17th clamp on, the size is still cut but silently.
        count = ++counters.counts[name];
    }
    if (count <= kClampReportsPerOperation)
        std::fprintf(stderr, "[%s] size clamp from 0x%x to 0x%x\n", name.c_str(), size, kGuestRamSize);
    return kGuestRamSize;
}

void stubLogLine(const std::string& text) {
    if (text.empty()) {
        std::fflush(stdout);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    engineLogAppend(text);
}

// The counter stops at eight, so it cannot wrap and start reporting again.
void LoggerStub::report(const char* name, R5900Context* ctx) {
    if (calls < kLoggerReports) {
        stubLogLine(std::string("ps2_stub ") + name);
        ++calls;
    }
    setReturnU64(ctx, 0);
}

std::FILE* lookupStdioHandle(uint32_t handle) {
    if (handle == 0) return nullptr;
    StdioHandles& handles = stdioHandles();
    std::lock_guard lock(handles.mutex);
    auto it = handles.streams.find(handle);
    return it == handles.streams.end() ? nullptr : it->second;
}

uint32_t addStdioHandle(std::FILE* stream) {
    StdioHandles& handles = stdioHandles();
    std::lock_guard lock(handles.mutex);
    // Being full answers 0 and leaves the stream with the caller, who must close it. The bound
    // also guarantees that the search below finds a free number.
    if (handles.streams.size() >= kMaxStdioStreams) return 0;
    uint32_t candidate;
    do {
        candidate = handles.nextHandle == 0 ? 1 : handles.nextHandle;
        // After 0xFFFFFFFF the numbering restarts at 1, and the loop passes over handles still
        // open.
        handles.nextHandle = candidate == 0xFFFFFFFFu ? 1 : candidate + 1;
    } while (handles.streams.count(candidate) != 0);
    handles.streams.emplace(candidate, stream);
    return candidate;
}

std::FILE* removeStdioHandle(uint32_t handle) {
    if (handle == 0) return nullptr;
    StdioHandles& handles = stdioHandles();
    std::lock_guard lock(handles.mutex);
    auto it = handles.streams.find(handle);
    if (it == handles.streams.end()) return nullptr;
    std::FILE* stream = it->second;
    // Erased before the caller closes the stream, so later lookups of this handle give null.
    handles.streams.erase(it);
    return stream;
}

bool storeGuestWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    // A word may straddle a region's edge: at 0x01FFFFFE two bytes go to the end of RAM and two to
    // its start.
    for (uint32_t i = 0; i < 4; ++i) {
        GuestPointer p = guestPointer(rdram, address + i);
        if (!p) return false;
        *p.host = static_cast<uint8_t>(value >> (8 * i));
    }
    return true;
}

uint32_t fillGuestBytes(uint8_t* rdram, uint32_t address, uint8_t value, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        GuestPointer p = guestPointer(rdram, address + done);
        // Filling 0x20 bytes from 0x01FFFFF0 takes 0x10 up to the end of RAM, then 0x10 from its
        // start.
        const uint32_t chunk = std::min(size - done, p.window);
        // A missing pointer has window 0; stopping here avoids an endless loop and leaves a short
        // count.
        if (chunk == 0) break;
        std::memset(p.host, value, chunk);
        done += chunk;
    }
    return done;
}

}  // namespace ps2_stubs
