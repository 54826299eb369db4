// The runtime's wiring of the sound-effect player: VAG files the guest closes reach its cache,
// and the game's sound-driver RPC reaches the player with the send buffer from guest memory.
#include <fstream>

#include "audio/host_sfx_player.h"
#include "kernel/file_calls.h"
#include "tests/kernel_sif/sif_fixture.h"
#include "tests/support/adpcm_encoder.h"

namespace {

using namespace sif_test;
using namespace testing_support;

class SoundWiringTest : public SifTest {
public:
    std::unique_ptr<HostFolders> folders;
    void SetUp() override {
        SifTest::SetUp();
        folders = std::make_unique<HostFolders>();
    }
    void TearDown() override {
        folders.reset();
        SifTest::TearDown();
    }
};

TEST_F(SoundWiringTest, AClosedVagFileIsCachedAndTheSoundRpcPlaysIt) {
    std::array<int, 28> n{};
    for (int i = 0; i < 28; ++i) n[i] = (i % 2) ? 5 : -5;
    const auto image = makeVagImage({adpcmRawBlock(0x04, 0, n), adpcmRawBlock(0x04, 0, n)}, 22050);
    std::ofstream(folders->dir.path / "host" / "hit.vag", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    constexpr uint32_t kFileBuffer = 0x123000;
    putText(0x100000, "host0:hit.vag");
    const auto fd = static_cast<uint32_t>(call(ps2_syscalls::fioOpen, {0x100000, 1}));
    call(ps2_syscalls::fioRead, {fd, kFileBuffer, 1000});
    call(ps2_syscalls::fioClose, {fd});
    SfxSample sample;
    ASSERT_TRUE(runtime.sfxPlayer.cachedSample(kFileBuffer, sample));
    EXPECT_EQ(sample.sampleRate, 22050u);
    EXPECT_EQ(sample.pcm.size(), 56u);

    // The request: voice 3, pitch 0x1000, the sample's address as the first candidate.
    constexpr uint32_t kSend = 0x140000;
    const uint32_t words[5] = {3, 3, 0x1000, 0x20000000 | kFileBuffer, 0};
    std::memcpy(ram() + kSend, words, sizeof words);
    IopRpcRequest request;
    request.sid = HostSfxPlayer::kSoundServerId;
    request.function = 0x8010;
    request.sendAddress = kSend;
    request.sendSize = sizeof words;
    runtime.sfxPlayer.enabled = true;  // no device here: the sound is made but cannot play
    // The sound library's service answers once the game has loaded the library (the fixture's
    // stand-in service gives up the sound server's id).
    service->sidList.clear();
    ASSERT_GT(runtime.iopLoadModule("rom0:LIBSD", nullptr, 0).moduleId, 0);
    runtime.iopCallRpc(ram(), &ctx, request);
    EXPECT_EQ(runtime.sfxPlayer.activeKeys(), std::vector<uint32_t>{kFileBuffer});

    // A send buffer that runs past the end of guest memory is not handed over.
    request.sendAddress = 0x1FFFFF0;
    runtime.iopCallRpc(ram(), &ctx, request);
    EXPECT_EQ(runtime.sfxPlayer.activeKeys(), std::vector<uint32_t>{kFileBuffer});
    runtime.sfxPlayer.enabled = false;
}

}  // namespace
