#include "panel/remote_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "gs/gs_diagnostics.h"
#include "input/pad.h"
#include "panel/black_box.h"
#include "panel/diagnostics.h"
#include "runtime/program_end.h"
#include "runtime/ps2_runtime.h"
#include "runtime/window_loop.h"

namespace {

struct RemoteKeys {
    std::mutex mutex;
    std::map<int32_t, uint64_t> releaseAt;  // key code -> release point in pad reads
};

// Never destroyed: the game thread may still ask for keys while the process runs its exit handlers.
RemoteKeys& remoteKeys() {
    static RemoteKeys* keys = new RemoteKeys;
    return *keys;
}

std::atomic<bool> remoteControlActive{false};

struct RemoteKeyName {
    const char* name;
    int32_t key;
};
constexpr RemoteKeyName kRemoteKeyNames[26] = {
    {"su", 265},  {"giu", 264},    {"sx", 263},     {"dx", 262},     {"w", 87},       {"a", 65},
    {"s", 83},    {"d", 68},       {"i", 73},       {"j", 74},       {"k", 75},       {"l", 76},
    {"x", 88},    {"spazio", 32},  {"c", 67},       {"esc", 256},    {"z", 90},       {"v", 86},
    {"q", 81},    {"e", 69},       {"lshift", 340}, {"rshift", 344}, {"invio", 257},  {"tab", 258},
    {"f", 70},    {"o", 79},
};

constexpr uint32_t kRamBytes = 0x2000000;

void keyCommand(const char* name, int32_t milliseconds) {
    const RemoteKeyName* row = nullptr;
    for (const RemoteKeyName& r : kRemoteKeyNames)
        if (std::strcmp(r.name, name) == 0) row = &r;
    if (row != nullptr) {
        RemoteKeys& keys = remoteKeys();
        std::lock_guard<std::mutex> lock(keys.mutex);
        const uint64_t now = padReadCount.load();
        // 20 ms per pad read; every press lasts at least one read.
        const uint32_t hold = static_cast<uint32_t>(milliseconds < 21 ? 20 : milliseconds) / 20u;
        keys.releaseAt[row->key] = now + hold;
    }
    std::printf("[gvr] telecomando: tasto %s %d ms%s\n", name, milliseconds, row != nullptr ? "" : " SCONOSCIUTO");
    std::fflush(stdout);
}

// The word of guest RAM at a physical offset, as the guest's little-endian value; the game thread
// writes the same words, hence the relaxed atomic accesses.
std::atomic_ref<uint32_t> ramWord(uint8_t* ram, uint32_t alignedOffset) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(ram + alignedOffset));
}

void guestRamCommand(const char* command, const std::string& line) {
    unsigned int address = 0, value = 1;
    std::sscanf(line.c_str(), "%*s %x %x", &address, &value);
    PS2Runtime* runtime = debugRuntime.load();
    uint8_t* ram = runtime != nullptr ? runtime->memory.getRDRAM() : nullptr;
    if (ram == nullptr || address >= 0x1FFFFFDu) return;
    const uint32_t aligned = address & 0x1FFFFFCu;
    if (std::strcmp(command, "poke") == 0) {
        ramWord(ram, aligned).store(value, std::memory_order_relaxed);
    } else if (std::strcmp(command, "or32") == 0) {
        auto word = ramWord(ram, aligned);
        word.store(word.load(std::memory_order_relaxed) | value, std::memory_order_relaxed);
    } else {
        std::printf("[peek] %08x:", address);
        for (uint32_t i = 0; i < value && i < 64 && aligned + 4 * (i + 1) <= kRamBytes; ++i)
            std::printf(" %08x", ramWord(ram, aligned + 4 * i).load(std::memory_order_relaxed));
        std::printf("\n");
        std::fflush(stdout);
    }
}

void iopPeekCommand(const std::string& line) {
    unsigned int address = 0, count = 1;
    std::sscanf(line.c_str(), "%*s %x %x", &address, &count);
    uint8_t buffer[256] = {};
    PS2Runtime* runtime = debugRuntime.load();
    if (runtime == nullptr || !runtime->readIop(address & 0xFFFFFFFCu, buffer, sizeof buffer)) return;
    std::printf("[ipeek] %08x:", address);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, buffer + 4 * i, 4);
        std::printf(" %08x", word);
    }
    std::printf("\n");
    std::fflush(stdout);
}

[[noreturn]] void endProgram() {
    std::printf("[gvr] telecomando: esci\n");
    std::fflush(stdout);
    endProgramNow(0);
}

// Why the opened file may not be used, or null when it may.
const char* refusalOf(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "non leggibile";
    if (!S_ISREG(st.st_mode)) return "non e' un file regolare";
    if (st.st_uid != geteuid()) return "non appartiene all'utente";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "scrivibile da gruppo o altri";
    return nullptr;
}

// Takes every complete line out of the pending text and runs it; an over-long line without a
// line feed is dropped, up to and including its line feed.
void runCompleteLines(remote_control_detail::CommandFileState& state) {
    size_t start = 0;
    for (;;) {
        const size_t feed = state.pending.find('\n', start);
        if (feed == std::string::npos) break;
        if (state.discarding) {
            state.discarding = false;
        } else {
            remote_control_detail::runRemoteLine(state.pending.substr(start, feed - start));
        }
        start = feed + 1;
    }
    state.pending.erase(0, start);
    if (state.pending.size() > remote_control_detail::kMaxLineBytes) {
        if (!state.discarding) {
            std::printf("[gvr] telecomando: riga oltre %zu byte senza fine riga, ignorata\n",
                        remote_control_detail::kMaxLineBytes);
            std::fflush(stdout);
        }
        state.pending.clear();
        state.discarding = true;
    }
}

}  // namespace

bool isRemoteControlActive() { return remoteControlActive.load(); }

void raiseRemoteControlFlag() { remoteControlActive.exchange(true); }

bool isRemoteKeyDown(int32_t key) {
    RemoteKeys& keys = remoteKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    const auto it = keys.releaseAt.find(key);
    return it != keys.releaseAt.end() && padReadCount.load() < it->second;
}

void holdRemoteKey(int32_t key, uint64_t releaseAtRead) {
    RemoteKeys& keys = remoteKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    keys.releaseAt[key] = releaseAtRead;
}

namespace remote_control_detail {

void runRemoteLine(const std::string& line) {
    char command[32] = {};
    char second[32] = {};
    int32_t number = 400;
    const int n = std::sscanf(line.c_str(), "%31s %31s %d", command, second, &number);
    if (n >= 2 && std::strcmp(command, "k") == 0) {
        keyCommand(second, number);
    } else if (n >= 2 && std::strcmp(command, "ipeek") == 0) {
        iopPeekCommand(line);
    } else if (n >= 2 && (std::strcmp(command, "peek") == 0 || std::strcmp(command, "poke") == 0 ||
                          std::strcmp(command, "or32") == 0)) {
        guestRamCommand(command, line);
    } else if (n >= 1) {
        if (std::strcmp(command, "foto") == 0) {
            screenshotRequested.exchange(true);
        } else if (std::strcmp(command, "gstutti") == 0) {
            frameDumpRequested.exchange(1);
        } else if (std::strcmp(command, "prof0") == 0) {
            resetProfileSamples();
        } else if (std::strcmp(command, "prof1") == 0) {
            writeProfileReport();
        } else if (std::strcmp(command, "blackbox") == 0 || std::strcmp(command, "bbtest") == 0) {
            blackBoxRemoteCommand(line.c_str());
        } else if (std::strcmp(command, "esci") == 0) {
            endProgram();
        }
    }
}

void pollCommandFile(const std::string& path, CommandFileState& state) {
    // Non-blocking, so that a FIFO put at the path cannot hold the thread; it is refused below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        const char* refusal = refusalOf(fd);
        if (refusal != state.lastRefusal && refusal != nullptr) {
            std::printf("[gvr] telecomando: file dei comandi %s rifiutato: %s\n", path.c_str(), refusal);
            std::fflush(stdout);
        }
        state.lastRefusal = refusal;
        if (refusal == nullptr) {
            char piece[4096];
            for (;;) {
                const ssize_t got = pread(fd, piece, sizeof piece, static_cast<off_t>(state.readOffset));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                state.pending.append(piece, static_cast<size_t>(got));
                state.readOffset += static_cast<uint64_t>(got);
                if (state.discarding || state.pending.size() > kMaxLineBytes) runCompleteLines(state);
            }
        }
        close(fd);
    }
    runCompleteLines(state);
}

}  // namespace remote_control_detail

void remoteControlThread(std::string path) {
    remote_control_detail::CommandFileState state;
    for (;;) {
        remote_control_detail::pollCommandFile(path, state);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
