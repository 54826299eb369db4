// Shared pieces of the film tests: guest RAM, a fake scheduler that records waits, wakes and
// guest calls, and test films made with the ffmpeg command.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "film/cd_stream_hooks.h"
#include "film/film_host.h"
#include "film/film_registry.h"
#include "film/mpeg_stubs.h"
#include "runtime/r5900_context.h"

namespace film_test {

namespace fs = std::filesystem;

// Thrown by the fake scheduler where the real one switches threads.
struct Blocked {
    uint32_t key;
    EeResumeFunction resume;
};
struct VblankWait {
    uint64_t after;
    EeResumeFunction resume;
};
struct Called {
    GuestInvocation invocation;
};

// One folder per test process, removed at its end.
struct FilmDir {
    fs::path path = fs::temp_directory_path() / ("gvr_film_test_" + std::to_string(::getpid()));
    FilmDir() { fs::create_directories(path); }
    ~FilmDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
inline fs::path filmDir() {
    static const FilmDir dir;
    return dir.path;
}

inline std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Makes a film with ffmpeg once per name: frames coloured by their index (red = 10 x index,
// blue = 255 - 10 x index), with noise in the bottom-right quarter so the film has some size. Answers the file's path.
inline fs::path makeFilm(const std::string& name, const std::string& size, const std::string& rate, int frames,
                         const std::string& output) {
    const fs::path path = filmDir() / name;
    if (fs::exists(path)) return path;
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"color=c=black:s=" + size +
                                ":r=" + rate + ",format=rgb24,geq=r='N*10':g='if(gt(X,W/2)*gt(Y,H/2),random(0)*255,128)':b='255-N*10'\" -frames:v " +
                                std::to_string(frames) + " " + output + " \"" + path.string() + "\"";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << command;
    return path;
}

inline const char* kMpeg2 = "-c:v mpeg2video -g 12 -bf 2 -sc_threshold 1000000000 -qscale:v 2 -an";

class FilmTest : public ::testing::Test {
protected:
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x2000000);
    uint8_t* ram = memory.data();
    R5900Context ctx{};
    uint64_t vblank = 1000;
    uint64_t steadyNs = 1'000'000'000;
    std::vector<std::pair<uint32_t, int32_t>> wakes;
    std::vector<uint32_t> freed;
    uint32_t heapNext = 0x1800000;
    std::vector<uint32_t> guestFunctions;

    void SetUp() override {
        resetFilmPlayback();
        FilmHostHooks h;
        h.vblankCount = [this] { return vblank; };
        h.wait = [](uint32_t key, EeResumeFunction resume) { throw Blocked{key, std::move(resume)}; };
        h.waitVblank = [](uint64_t after, EeResumeFunction resume) { throw VblankWait{after, std::move(resume)}; };
        h.wake = [this](uint32_t key, int32_t value) { wakes.emplace_back(key, value); };
        h.runInvocation = [](GuestInvocation& inv) { throw Called{std::move(inv)}; };
        h.guestMalloc = [this](uint32_t size, uint32_t alignment) {
            heapNext = (heapNext + alignment - 1) / alignment * alignment;
            const uint32_t a = heapNext;
            heapNext += size;
            return a;
        };
        h.guestFree = [this](uint32_t a) { freed.push_back(a); };
        h.isGuestFunction = [this](uint32_t pc) {
            return std::find(guestFunctions.begin(), guestFunctions.end(), pc) != guestFunctions.end();
        };
        h.steadyNanoseconds = [this] { return steadyNs; };
        setFilmHostHooks(std::move(h));
    }
    void TearDown() override {
        setFilmHostHooks({});
        setFilmSoundClock(nullptr);
        resetFilmPlayback();
    }

    void args(uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t t0 = 0) {
        const uint32_t values[] = {a0, a1, a2, a3};
        for (int i = 0; i < 4; ++i) ctx.gpr[reg::a0 + i].sd[0] = static_cast<int32_t>(values[i]);
        ctx.gpr[reg::t0].sd[0] = static_cast<int32_t>(t0);
    }
    int32_t v0() const { return ctx.gpr[reg::v0].sw[0]; }
    int32_t call(void (*handler)(uint8_t*, R5900Context*, PS2Runtime*), uint32_t a0 = 0, uint32_t a1 = 0,
                 uint32_t a2 = 0, uint32_t a3 = 0, uint32_t t0 = 0) {
        args(a0, a1, a2, a3, t0);
        handler(ram, &ctx, nullptr);
        return v0();
    }
    uint32_t word(uint32_t a) const {
        uint32_t v;
        std::memcpy(&v, ram + a, 4);
        return v;
    }
    void putWord(uint32_t a, uint32_t v) { std::memcpy(ram + a, &v, 4); }
    void put(uint32_t a, const std::vector<uint8_t>& bytes) { std::memcpy(ram + a, bytes.data(), bytes.size()); }

    MpegStreamState& stream(uint32_t key) {
        std::lock_guard lock(filmRegistry().filmRegistryMutex);
        return getMpegStream(key);
    }
};

// Red and blue of picture index n as the test films colour them.
// The byte offset of the pixel that carries the index: in the quarter without noise.
inline size_t pixelOfIndex(int width, int height) { return (static_cast<size_t>(height / 4) * width + width / 4) * 4; }
inline int indexOfRed(int red) { return (red + 5) / 10; }

}  // namespace film_test
