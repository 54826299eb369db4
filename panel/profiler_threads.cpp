#include "panel/profiler_threads.h"

#include <dirent.h>
#include <link.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace diag_threads {

std::vector<uint32_t> listProcessThreads() {
    std::vector<uint32_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && id != 0 && id <= UINT32_MAX) ids.push_back(static_cast<uint32_t>(id));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool threadCpuTime(uint32_t tid, uint64_t* hundredNanoseconds) {
    // The kernel's clock id of a thread's scheduler time: ~tid << 3 | CPUCLOCK_PERTHREAD | SCHED.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(tid) << 3) | 6);
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return false;
    *hundredNanoseconds = (static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec)) / 100;
    return true;
}

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool threadBlocksSignal(uint32_t tid, int signal) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/status", tid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char line[256];
    bool blocked = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "SigBlk:", 7) != 0) continue;
        const unsigned long long mask = std::strtoull(line + 7, nullptr, 16);
        blocked = signal >= 1 && signal <= 64 && ((mask >> (signal - 1)) & 1) != 0;
        break;
    }
    std::fclose(f);
    return blocked;
}

std::string threadName(uint32_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", tid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return std::string();
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, f) != nullptr;
    std::fclose(f);
    if (!read) return std::string();
    std::string text(name);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

namespace {

ModuleRow rowOf(const dl_phdr_info* info) {
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<uint64_t>(low, ph.p_vaddr);
        high = std::max<uint64_t>(high, ph.p_vaddr + ph.p_memsz);
    }
    if (low == UINT64_MAX) low = high = 0;
    ModuleRow row;
    const char* name = info->dlpi_name;
    std::string path = name != nullptr && name[0] != '\0' ? std::string(name) : std::string();
    if (path.empty()) {
        std::error_code error;
        path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    }
    row.name = std::filesystem::path(path).filename().string();
    row.base = info->dlpi_addr + low;
    row.size = high - low;
    return row;
}

}  // namespace

ImageBounds programImage() {
    ImageBounds bounds;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* b = static_cast<ImageBounds*>(data);
            uint64_t high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                    high = std::max<uint64_t>(high, info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz);
            b->base = info->dlpi_addr;
            b->end = info->dlpi_addr + high;
            return 1;  // the first object is the program
        },
        &bounds);
    return bounds;
}

std::vector<ModuleRow> loadedModules() {
    std::vector<ModuleRow> rows;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            static_cast<std::vector<ModuleRow>*>(data)->push_back(rowOf(info));
            return 0;
        },
        &rows);
    return rows;
}

}  // namespace diag_threads
