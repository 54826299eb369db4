// The RAM write trap, armed in a fresh process on a word of a guest-RAM-sized buffer: a writer
// thread's stores, a file read straight into the page, the 40-report limit, and faults that are
// not the trap's going on to the handler installed before it.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "panel/diagnostics.h"
#include "panel/profiler_threads.h"
#include "panel/ram_trap_internal.h"
#include "runtime/ps2_runtime.h"
#include "storage/cd_drive.h"
#include "storage/guest_files.h"
#include "tests/diagnostics/diag_fixture.h"

extern "C" {
extern const char __start_diag_trap_writer[], __stop_diag_trap_writer[];
}

namespace {

using namespace diag_test;

constexpr uint32_t kWatched = 0x100;

__attribute__((noinline, section("diag_trap_writer"))) void storeWords(uint8_t* ram, uint32_t offset, uint32_t first,
                                                                       uint32_t count) {
    // Each word is one copy (the word may be unaligned), and the barrier keeps every store: the
    // trap is meant to see each change.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = first + i;
        std::memcpy(ram + offset, &value, 4);
        asm volatile("" ::: "memory");
    }
}

std::atomic<int> previousCalls{0};
// Stands in for the black box's crash handler: opens the page it was called for.
void previousHandler(int, siginfo_t* info, void*) {
    previousCalls.fetch_add(1);
    const auto page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t{4095};
    mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE);
}

TEST(RamTrap, RefusesAWordOutsideRam) {
    std::unique_ptr<uint8_t[]> ram(new uint8_t[0x2000000]());
    for (const uint64_t offset : {uint64_t{0x1FFFFFD}, uint64_t{0x2000000}, uint64_t{0x100000000ull}}) {
        bool armed = true;
        const std::string out = captureOut([&] { armed = ram_trap_detail::armRamTrap(ram.get(), offset); });
        EXPECT_FALSE(armed) << std::hex << offset;
        EXPECT_NE(out.find("fuori dalla RAM"), std::string::npos) << out;
    }
}

// An unaligned word that runs into the next page is armed on the page of its first byte: a store
// into its bytes on that page alone is caught, and so is one over the whole word.
TEST(RamTrap, AWordAcrossTwoPagesIsWatchedOnThePageOfItsFirstByte) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    const ChildResult child = inChild({}, [] {
        std::unique_ptr<uint8_t[]> ram(new uint8_t[0x2000000]());
        const auto offset = static_cast<uint32_t>(4094 - (reinterpret_cast<uintptr_t>(ram.get()) & 4095) + 4096);
        std::printf("offset %x\n", offset);
        if (!ram_trap_detail::armRamTrap(ram.get(), offset)) return 2;
        // Two bytes on the first page only: trapped there.
        *reinterpret_cast<volatile uint16_t*>(ram.get() + offset) = 0x5566;
        std::printf("half %d\n", ram_trap_detail::ramTrapReports());
        storeWords(ram.get(), offset, 0x11223344, 1);
        std::printf("reports %d\n", ram_trap_detail::ramTrapReports());
        std::fflush(stdout);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.out;
    unsigned offset = 0;
    ASSERT_EQ(std::sscanf(child.out.c_str() + child.out.find("offset "), "offset %x", &offset), 1) << child.out;
    char armed[64];
    std::snprintf(armed, sizeof armed, "[trappola] armata su RAM+0x%x: 1\n", offset);
    EXPECT_NE(child.out.find(armed), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("[trappola] 0x0 -> 0x5566, thread "), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("[trappola] 0x5566 -> 0x11223344, thread "), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("half 1\nreports 2\n"), std::string::npos) << child.out;
}

TEST(RamTrap, ReportsChangesOfTheWordAndLetsEveryOtherWriteThrough) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    TempDir dir;
    const std::string file = (dir.path / "dati.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        const uint32_t v = 0xDEADBEEF;
        out.write(reinterpret_cast<const char*>(&v), 4);
    }
    const ChildResult child = inChild({dir.dirEnv()}, [&] {
        struct sigaction action {};
        action.sa_sigaction = previousHandler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, nullptr);
        std::unique_ptr<uint8_t[]> ram(new uint8_t[0x2000000]());
        if (!ram_trap_detail::armRamTrap(ram.get(), kWatched)) return 2;

        // A file read straight into the page: the kernel writes it, so it must not meet the lock.
        auto host = HostOpenFile::open(file, 1);
        if (host == nullptr || host->read(ram.get() + kWatched, 4) != 4) return 3;

        std::atomic<uint32_t> writer{0};
        std::thread([&] {
            writer.store(diag_threads::currentThreadId());
            storeWords(ram.get(), kWatched, 0xDEADBEEF, 1);   // the same value: no report
            storeWords(ram.get(), kWatched + 4, 7, 1);        // another word of the page
            volatile uint32_t seen = *reinterpret_cast<volatile uint32_t*>(ram.get() + kWatched);  // a read
            (void)seen;
            storeWords(ram.get(), kWatched, 1, 45);           // 45 changes, 39 of them reported
        }).join();
        std::printf("writer %u\n", writer.load());
        uint32_t other = 0, watched = 0;
        std::memcpy(&other, ram.get() + kWatched + 4, 4);
        std::memcpy(&watched, ram.get() + kWatched, 4);
        std::printf("values %x %x reports %d previous %d\n", other, watched, ram_trap_detail::ramTrapReports(),
                    previousCalls.load());

        // A fault elsewhere goes on to the handler that was there before.
        void* elsewhere = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile uint32_t*>(elsewhere) = 1;
        std::printf("forwarded %d\n", previousCalls.load());
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("[trappola] armata su RAM+0x100: 1\n"), std::string::npos) << child.out;
    unsigned writer = 0;
    ASSERT_EQ(std::sscanf(child.out.c_str() + child.out.find("writer "), "writer %u", &writer), 1);
    EXPECT_NE(child.out.find("values 7 2d reports 40 previous 0\n"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("forwarded 1\n"), std::string::npos) << child.out;

    std::vector<std::string> reports;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[trappola] 0x", 0) == 0) reports.push_back(line);
    ASSERT_EQ(reports.size(), 40u);
    EXPECT_EQ(reports[0].rfind("[trappola] 0x0 -> 0xdeadbeef, thread ", 0), 0u) << reports[0];
    char expected[96];
    for (uint32_t i = 1; i < 40; ++i) {
        std::snprintf(expected, sizeof expected, "[trappola] 0x%x -> 0x%x, thread %u, rip=+0x", i == 1 ? 0xDEADBEEF : i - 1,
                      i, writer);
        ASSERT_EQ(reports[i].rfind(expected, 0), 0u) << reports[i];
        unsigned long long rip = 0;
        ASSERT_EQ(std::sscanf(reports[i].c_str() + std::strlen(expected), "%llx", &rip), 1);
        // The child's image lies elsewhere: its offset is compared with this process's.
        const uint64_t at = diag_threads::programImage().base + rip;
        EXPECT_GE(at, reinterpret_cast<uint64_t>(__start_diag_trap_writer)) << reports[i];
        EXPECT_LT(at, reinterpret_cast<uint64_t>(__stop_diag_trap_writer)) << reports[i];
        EXPECT_NE(reports[i].find(" pila: +0x"), std::string::npos);
    }
}

// The loader's segment read and the disc drive's read go straight from the kernel into guest
// RAM: both succeed into the trapped page, and the changes they made are reported.
TEST(RamTrap, KernelReadsIntoTheTrappedPageSucceed) {
    if (underThreadSanitizer()) GTEST_SKIP() << kNotUnderTsan;
    TempDir dir;
    const std::string file = (dir.path / "settore.bin").string();
    {
        std::ofstream out(file, std::ios::binary);
        const uint32_t v = 0x0BADF00D;
        out.write(reinterpret_cast<const char*>(&v), 4);
    }
    const ChildResult child = inChild({dir.dirEnv()}, [&] {
        PS2Runtime runtime;
        if (!runtime.memory.initialize()) return 2;
        uint8_t* ram = runtime.memory.getRDRAM();
        if (!ram_trap_detail::armRamTrap(ram, 0x100008)) return 3;  // the first word of the ELF's text
        // A copy in the test's folder: loading configures the host paths beside the ELF.
        const std::filesystem::path elf = dir.path / "hello.elf";
        std::filesystem::copy_file(std::string(GVR_TEST_BINARY_DIR) + "/guest/hello.elf", elf);
        const bool loaded = runtime.loadELF(elf.string());
        const bool read = readHostFileRange(file, 0, ram + 0x100008, 4);
        uint32_t word = 0;
        std::memcpy(&word, ram + 0x100008, 4);
        std::printf("loaded %d read %d word %x reports %d\n", loaded ? 1 : 0, read ? 1 : 0, word,
                    ram_trap_detail::ramTrapReports());
        std::fflush(stdout);
        std::_Exit(0);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("loaded 1 read 1 word badf00d reports 2\n"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("[trappola] 0x0 -> 0x"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find(" -> 0xbadf00d, thread "), std::string::npos) << child.out;
}

}  // namespace
