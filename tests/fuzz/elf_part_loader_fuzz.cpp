// The loader of ELF parts on arbitrary files reached through a host0: path.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kernel/elf_part_loader.h"
#include "runtime/host_paths.h"
#include "runtime/ps2_runtime.h"

namespace {

// Holds what stays the same between inputs: the runtime, a temporary folder that all the host path
// roots point into, and the guest path string in RAM. Only part.elf changes from run to run.
struct PartLoaderHarness {
    PS2Runtime runtime;
    std::filesystem::path folder;
    PartLoaderHarness() {
        runtime.memory.initialize();
        // The process id keeps fuzzers running in parallel from overwriting each other's part.elf.
        folder = std::filesystem::temp_directory_path() / ("gvr-fuzz-part-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        HostPathConfig config;
        config.baseDir = folder;
        config.hostRoot = folder;
        config.cdromRoot = folder;
        config.mcRoot = folder / "mc0";
        setHostPathConfig(config);
        const char path[] = "host0:part.elf";
        // sizeof counts the terminating zero, so the guest string ends where it should.
        std::memcpy(runtime.memory.getRDRAM() + kPathAddress, path, sizeof path);
    }
    ~PartLoaderHarness() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    static constexpr uint32_t kPathAddress = 0x2D0000;
    static constexpr uint32_t kDataAddress = 0x2D1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Never destroyed (the runtime outlives every input); its folder goes when the process exits.
    static PartLoaderHarness* harness = [] {
        auto* h = new PartLoaderHarness();
        // The harness is never deleted, so its destructor does not run. atexit takes a plain
        // function without captures, hence the folder name is built again here.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("gvr-fuzz-part-" + std::to_string(::getpid())),
                                        ec);
        });
        return h;
    }();
    {
        // Truncation drops the tail of a longer earlier input, and the end of this block closes
        // the stream, so the bytes are flushed before the loader opens the file.
        std::ofstream out(harness->folder / "part.elf", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // A fresh copy for each input, so register changes made through ctx do not carry over to the
    // next.
    R5900Context ctx = harness->runtime.mainContext;
    loadGuestElfPart(harness->runtime.memory.getRDRAM(), &ctx, &harness->runtime,
                     PartLoaderHarness::kPathAddress, "", PartLoaderHarness::kDataAddress);
    return 0;
}
