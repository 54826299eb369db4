// Card paths and their confinement, with an oracle: every card path a guest name normalises to
// is absolute without "." or ".." elements, and every host path it maps to lies under the port's
// folder and never names the card's own files. Then the same names drive the card routines
// (open with create, mkdir, chdir, delete, rename, directory listing) on card folders in a
// per-process sandbox, after which nothing exists in the sandbox outside the two port folders.
// Input: records of one operation byte (bit 7: port 1) and a NUL-terminated name.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/engine_log.h"
#include "runtime/host_paths.h"
#include "runtime/r5900_context.h"
#include "storage/memcard.h"
#include "storage/memcard_detail.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;
using namespace memcard::detail;

namespace {

constexpr uint32_t kNameAddress = 0x10000, kName2Address = 0x11000, kTableAddress = 0x20000;
constexpr size_t kMaxSteps = 8;

struct Sandbox {
    fs::path outer;  // the process's folder: holds only "box"
    fs::path box;    // holds only mc0 and mc1
    fuzz_support::GuestRam ram;

    Sandbox() {
        // A memory file system where there is one: the card flushes every change to disk.
        std::error_code ec;
        const fs::path shm = "/dev/shm";
        const fs::path parent = fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
        outer = parent / ("gvr-fuzz-mc-" + std::to_string(::getpid()));
        box = outer / "box";
        fs::create_directories(box);
        HostPathConfig config = hostPathConfig();
        config.mcRoot = box / "mc0";
        setHostPathConfig(config);
        // The card's log lines stay off the engine log, whose ring would grow across inputs.
        engineLogSetPaused(true);
        std::atexit([] { cleanup(); });
    }
    static void cleanup();
};

Sandbox& sandbox() {
    static Sandbox* s = new Sandbox();
    return *s;
}

void Sandbox::cleanup() {
    std::error_code ec;
    fs::remove_all(sandbox().outer, ec);
}

bool under(const fs::path& path, const fs::path& folder) {
    const std::string p = path.string(), f = folder.string();
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

void checkPaths(int32_t port, const std::string& currentDir, const std::string& name) {
    std::string copy = name;
    const std::string card = normalizeMemoryCardPath(currentDir, copy);
    if (card.empty() || card.front() != '/') std::abort();
    for (const std::string& element : splitMemoryCardPath(card))
        if (element == "." || element == "..") std::abort();
    const fs::path host = memoryCardHostPath(port, card);
    if (host.empty()) return;
    const fs::path folder = memoryCardFolder(port);
    if (!under(host, folder)) std::abort();
    for (const fs::path& element : host.lexically_relative(folder))
        if (element == ".." || isCardOwnName(element.string())) std::abort();
}

void putName(uint8_t* ram, uint32_t address, const std::string& name) {
    std::memcpy(ram + address, name.data(), name.size());
    ram[address + name.size()] = 0;
}

void call(void (*handler)(uint8_t*, R5900Context*, PS2Runtime*), uint8_t* ram, std::initializer_list<uint32_t> args) {
    R5900Context ctx{};
    int r = reg::a0;
    for (uint32_t v : args) ctx.gpr[r++].w[0] = v;
    handler(ram, &ctx, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Sandbox& s = sandbox();
    uint8_t* ram = s.ram.data();
    struct Step {
        uint8_t op;
        std::string name;
    };
    std::vector<Step> steps;
    for (size_t pos = 0; pos < size && steps.size() < kMaxSteps;) {
        const uint8_t op = data[pos++];
        const size_t end = std::find(data + pos, data + size, 0) - data;
        steps.push_back({op, std::string(reinterpret_cast<const char*>(data + pos), std::min<size_t>(end - pos, 1000))});
        pos = end + 1;
    }

    resetMemoryCardState();
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const uint32_t port = step.op >> 7;
        const std::string next = i + 1 < steps.size() ? steps[i + 1].name : std::string("B");
        {
            MemoryCardState& state = memoryCardState();
            std::string cwd;
            {
                std::lock_guard lock(state.mutex);
                cwd = state.ports[port].currentDir;
            }
            checkPaths(static_cast<int32_t>(port), cwd, step.name);
            checkPaths(static_cast<int32_t>(port), "/", step.name);
        }
        putName(ram, kNameAddress, step.name);
        putName(ram, kName2Address, next);
        switch (step.op % 6) {
        case 0: call(ps2_stubs::sceMcOpen, ram, {port, 0, kNameAddress, 0x0203}); break;
        case 1: call(ps2_stubs::sceMcMkdir, ram, {port, 0, kNameAddress}); break;
        case 2: call(ps2_stubs::sceMcChdir, ram, {port, 0, kNameAddress, kName2Address}); break;
        case 3: call(ps2_stubs::sceMcDelete, ram, {port, 0, kNameAddress}); break;
        case 4: call(ps2_stubs::sceMcRename, ram, {port, 0, kNameAddress, kName2Address}); break;
        default: call(ps2_stubs::sceMcGetDir, ram, {port, 0, kNameAddress, 0, 16, kTableAddress}); break;
        }
    }
    resetMemoryCardState();

    // Nothing outside the port folders; then the folders go for the next input.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(s.outer, ec))
        if (entry.path().filename() != "box") std::abort();
    for (const fs::directory_entry& entry : fs::directory_iterator(s.box, ec))
        if (entry.path().filename() != "mc0" && entry.path().filename() != "mc1") std::abort();
    fs::remove_all(s.box / "mc0", ec);
    fs::remove_all(s.box / "mc1", ec);
    return 0;
}
