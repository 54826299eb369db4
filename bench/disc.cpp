// Disc reads and the ISO9660 index. sceCdRead of 1, 16 and 64 sectors into guest memory, with
// the image's pages in the host's cache (warm) and dropped before each read (cold), against a
// host pread of the same bytes; and the index build of an image of 5,000 entries against a
// plain read of its directory sectors. Prints each ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "runtime/host_paths.h"
#include "runtime/ps2_memory.h"
#include "runtime/r5900_context.h"
#include "storage/cd_calls.h"
#include "storage/cd_drive.h"
#include "storage/iso_index.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSectors = 32768;  // 64 MB
constexpr uint32_t kBuffer = 0x00100000;

// One instance serves every case, so sceCdRead and pread work on the same image file and write to
// the same guest buffer. image holds raw sectors for the read cases, and iso is a real file system
// for the index cases.
struct Setup {
    fs::path dir;
    fs::path image;
    fs::path iso;
    int fd = -1;
    int isoFd = -1;
    uint64_t isoBytes = 0;
    PS2Memory memory;
    R5900Context ctx{};
    std::vector<uint8_t> hostBuffer = std::vector<uint8_t>(64 * 2048);

    Setup() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/gvr-bench-disc-XXXXXX";
        dir = mkdtemp(pattern);
        image = dir / "image.bin";
        {
            // Byte i of sector s is the low 8 bits of s + i, so neighbouring sectors differ and
            // the content repeats every 256 sectors. The block closes the stream, which flushes
            // the last bytes before the file is opened for reading.
            std::vector<char> sector(2048);
            std::ofstream out(image, std::ios::binary);
            for (uint32_t s = 0; s < kImageSectors; ++s) {
                for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<char>(s + i);
                out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
            }
        }
        // The fsync after this open matters for the cold cases: POSIX_FADV_DONTNEED does not
        // discard dirty pages, so the freshly written image must reach the disk before dropPages
        // can have an effect.
        fd = ::open(image.c_str(), O_RDONLY);
        ::fsync(fd);
        memory.initialize();
        HostPathConfig config;
        config.baseDir = dir;
        config.discImagePath = image;
        setHostPathConfig(config);

        // 5,000 entries: 50 folders of 99 empty files each, and the folders themselves.
        const fs::path src = dir / "iso";
        for (int d = 0; d < 50; ++d) {
            const fs::path folder = src / ("DIR" + std::to_string(d));
            fs::create_directories(folder);
            // The temporary stream creates an empty file and closes it at the end of the
            // statement. Only directory records matter to the index, so the files need no content.
            for (int f = 0; f < 99; ++f) std::ofstream(folder / ("F" + std::to_string(f) + ".BIN"));
        }
        iso = dir / "index.iso";
        const std::string command = "xorriso -as mkisofs -quiet -o '" + iso.string() + "' '" + src.string() + "' >/dev/null 2>&1";
        // A failed command is only reported here. If it left no image behind, the file_size call
        // below throws.
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xorriso failed\n");
        isoFd = ::open(iso.c_str(), O_RDONLY);
        isoBytes = fs::file_size(iso);
    }
    ~Setup() {
        ::close(fd);
        ::close(isoFd);
        fs::remove_all(dir);
    }
};

// The function-local static is built on the first call, and its destructor removes the temporary
// directory at process exit.
Setup& setup() {
    static Setup s;
    return s;
}

// Spread over the image so that cold reads never find a neighbour's pages.
uint32_t lbnFor(uint64_t i, uint32_t sectors) { return static_cast<uint32_t>((i * 97 * 64) % (kImageSectors - sectors)); }

// The advice takes bytes, so sectors are scaled by 2048, in 64 bits before the conversion to
// off_t. It goes through the descriptor that Pread uses, but the page cache belongs to the file,
// so sceCdRead's reads of that image are affected too.
void dropPages(uint32_t lbn, uint32_t sectors) {
    ::posix_fadvise(setup().fd, static_cast<off_t>(uint64_t{lbn} * 2048), static_cast<off_t>(uint64_t{sectors} * 2048),
                    POSIX_FADV_DONTNEED);
}

// Times read(lbn, sectors) over spread LBNs, the image's pages dropped first when cold.
template <typename Read>
void timeReads(benchmark::State& state, bool cold, Read&& read) {
    const uint32_t sectors = static_cast<uint32_t>(state.range(0));
    uint64_t i = 0;
    for (auto _ : state) {
        // The modulus keeps the whole read inside the image: with 64 sectors it is 32704, so the
        // highest possible LBN is 32703 and the read ends before sector 32768. Read 1 starts at
        // LBN 6208 and read 6 at 37248 - 32704 = 4544. For this size the positions repeat after
        // 511 reads, so a cold run has to drop the pages before each read and not just once.
        const uint32_t lbn = lbnFor(i++, sectors);
        if (cold) {
            // The clock stops here so that the cost of dropping the pages is not counted as read
            // time.
            state.PauseTiming();
            dropPages(lbn, sectors);
            state.ResumeTiming();
        }
        if (!read(lbn, sectors)) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sectors * 2048));
}

void CdRead(benchmark::State& state, bool cold) {
    Setup& s = setup();
    timeReads(state, cold, [&](uint32_t lbn, uint32_t sectors) {
        // The call follows the MIPS convention: registers 4 to 6 carry the first three arguments
        // (LBN, sector count, guest address) and register 2 returns the result, where 1 counts as
        // success.
        s.ctx.gpr[4].d[0] = lbn;
        s.ctx.gpr[5].d[0] = sectors;
        s.ctx.gpr[6].d[0] = kBuffer;
        ps2_stubs::sceCdRead(s.memory.getRDRAM(), &s.ctx, nullptr);
        return s.ctx.gpr[2].w[0] == 1;
    });
}

void Pread(benchmark::State& state, bool cold) {
    Setup& s = setup();
    // The baseline writes to the same guest address as sceCdRead, so both sides of the ratio pay
    // for the same destination memory.
    uint8_t* dst = s.memory.getRDRAM() + kBuffer;
    timeReads(state, cold, [&](uint32_t lbn, uint32_t sectors) {
        const size_t bytes = size_t{sectors} * 2048;
        return ::pread(s.fd, dst, bytes, static_cast<off_t>(uint64_t{lbn} * 2048)) == static_cast<ssize_t>(bytes);
    });
}

void CdReadWarm(benchmark::State& state) { CdRead(state, false); }
void CdReadCold(benchmark::State& state) { CdRead(state, true); }
void PreadWarm(benchmark::State& state) { Pread(state, false); }
void PreadCold(benchmark::State& state) { Pread(state, true); }

// The reader reports success only when the full size arrived; a short read at the end of the image
// counts as a failure.
IsoByteReader isoReader() {
    return [](uint64_t offset, uint8_t* dst, uint64_t size) {
        return ::pread(setup().isoFd, dst, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    };
}

void IsoIndexBuild(benchmark::State& state) {
    Setup& s = setup();
    const IsoByteReader read = isoReader();
    size_t entries = 0;
    for (auto _ : state) {
        // The index and the problem list are new in each pass, so every build starts from empty
        // containers.
        IsoIndex index;
        std::vector<std::string> problems;
        buildIsoIndex(read, s.isoBytes, index, problems);
        entries = index.size();
    }
    state.counters["entries"] = static_cast<double>(entries);
}

// The same directory sectors read without parsing them.
void IsoDirectoryRead(benchmark::State& state) {
    Setup& s = setup();
    IsoIndex index;
    std::vector<std::string> problems;
    // This build is outside the timed loop. It only supplies the directory extents that the loop
    // then reads.
    buildIsoIndex(isoReader(), s.isoBytes, index, problems);
    std::vector<std::pair<uint32_t, uint32_t>> extents = {{0, 0}};
    uint8_t pvd[2048];
    ::pread(s.isoFd, pvd, sizeof pvd, 16 * 2048);
    // The primary volume descriptor is sector 16, and its root directory record starts at byte
    // 156. The root's extent is at offset 2 of that record (byte 158) and its length at offset 10
    // (byte 166). Both are the little-endian copies, so a plain copy is right on a little-endian
    // host. They replace the {0, 0} placeholder.
    std::memcpy(&extents[0].first, pvd + 158, 4);
    std::memcpy(&extents[0].second, pvd + 166, 4);
    for (const auto& [key, e] : index)
        if (e.isDirectory) extents.emplace_back(e.lsn, e.size);
    // The buffer lives across passes, so after the first pass resize no longer has to allocate.
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        ::pread(s.isoFd, pvd, sizeof pvd, 16 * 2048);
        for (const auto& [lsn, size] : extents) {
            buffer.resize(size);
            ::pread(s.isoFd, buffer.data(), size, static_cast<off_t>(uint64_t{lsn} * 2048));
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

}  // namespace

BENCHMARK(CdReadWarm)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(PreadWarm)->Arg(1)->Arg(16)->Arg(64);
// The fixed count bounds the run, since the untimed page drops would otherwise stretch it. It also
// adds "/iterations:2000" to the benchmark's name, which main must repeat in its lookups.
BENCHMARK(CdReadCold)->Arg(1)->Arg(16)->Arg(64)->Iterations(2000);
BENCHMARK(PreadCold)->Arg(1)->Arg(16)->Arg(64)->Iterations(2000);
BENCHMARK(IsoIndexBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(IsoDirectoryRead)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The images are built here so that their cost does not fall into the first benchmark.
    setup();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.realTimes;
    auto ratio = [&](const std::string& a, const std::string& b) {
        // Both names are checked first because a filter on the command line can leave either out,
        // and operator[] would then insert a zero time.
        if (t.count(a) && t.count(b)) std::printf("%s / %s: %.2fx\n", a.c_str(), b.c_str(), t[a] / t[b]);
    };
    for (const char* n : {"1", "16", "64"}) {
        ratio(std::string("CdReadWarm/") + n, std::string("PreadWarm/") + n);
        ratio(std::string("CdReadCold/") + n + "/iterations:2000", std::string("PreadCold/") + n + "/iterations:2000");
    }
    ratio("IsoIndexBuild", "IsoDirectoryRead");
    benchmark::Shutdown();
    return 0;
}
