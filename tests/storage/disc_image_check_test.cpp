// The start-up check of the disc image: what is not an ISO9660 image is named with its reason,
// and the image is configured all the same, so a cut-short one serves the sectors it holds.
#include <random>

#include "disc_fixture.h"
#include "runtime/engine_log.h"
#include "storage/cd_drive.h"
#include "storage/iso_image.h"

using namespace disc_test;

namespace {

// Each file but good.iso is built to fail one check, so the exact reason shows which check refused
// it.
TEST(DiscImageCheck, NamesWhyAFileIsNoDiscImage) {
    TempDir dir;
    IsoWriter good(40);
    good.volume(18, 2048);
    good.directory(18, 18, {});
    good.save(dir.path / "good.iso");

    // 100 KiB is 50 sectors, so the file reaches past sector 16 and is not refused for its length.
    // The fixed seed gives the same bytes on every run.
    std::string noise(100 * 1024, '\0');
    std::mt19937 random(57);
    for (char& c : noise) c = static_cast<char>(random());
    writeFile(dir.path / "noise.bin", noise);
    const std::string goodBytes(reinterpret_cast<const char*>(good.image.data()), good.image.size());
    // The descriptor at sector 16 and the root at 18 survive the cut; only the recorded count of
    // 40 sectors disagrees with the 30 left.
    writeFile(dir.path / "cut.iso", goodBytes.substr(0, 30 * 2048));
    // volume() records the image's own 20 sectors, so the sizes agree and only the root at sector
    // 25 lies outside.
    IsoWriter rootOutside(20);
    rootOutside.volume(25, 2048);
    rootOutside.save(dir.path / "root.iso");
    // All zeros, yet long enough to have a sector 16, which then holds no descriptor.
    IsoWriter noVolume(40);
    noVolume.save(dir.path / "blank.iso");
    // The least accepted, 34816 bytes, is 17 sectors: just enough to include sector 16.
    writeFile(dir.path / "short.iso", goodBytes.substr(0, 1000));
    fs::create_directories(dir.path / "folder");

    const struct {
        const char* file;
        std::string problem;
    } cases[] = {
        {"good.iso", ""},
        {"noise.bin", "nessun descrittore di volume primario ISO9660 al settore 16"},
        {"blank.iso", "nessun descrittore di volume primario ISO9660 al settore 16"},
        {"cut.iso", "tagliata: il volume conta 40 settori, l'immagine 30"},
        {"root.iso", "tagliata: la directory radice (settore 25) non e' nell'immagine"},
        {"short.iso", "troppo corta (1000 byte; un'immagine ISO9660 ne ha almeno 34816)"},
        {"missing.iso", "non si apre (No such file or directory)"},
        {"folder", "non e' un file"},
    };
    // An empty string means the image passed. missing.iso is never created, so its reason carries
    // the system's error text.
    for (const auto& c : cases) EXPECT_EQ(discImageProblem(dir.path / c.file), c.problem) << c.file;
}

TEST(DiscImageCheck, AFailedCheckIsNamedAndTheImageStillServesItsSectors) {
    TempDir dir;
    const HostPathConfig saved = hostPathConfig();
    // With the path cleared first, the one found later must have been set by useDiscImage.
    HostPathConfig none = saved;
    none.discImagePath.clear();
    setHostPathConfig(none);
    IsoWriter good(40);
    good.volume(18, 2048);
    good.directory(18, 18, {});
    // Sector 25 survives the cut to 30 sectors and 35 does not; both lie clear of the volume's own
    // sectors 16 to 18.
    std::memset(good.sector(25), 0x5A, 2048);
    std::memset(good.sector(35), 0xA5, 2048);
    good.save(dir.path / "good.iso");
    const std::string goodBytes(reinterpret_cast<const char*>(good.image.data()), good.image.size());
    writeFile(dir.path / "cut.iso", goodBytes.substr(0, 30 * 2048));

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // False reports the failed check only; the image is configured regardless.
    EXPECT_FALSE(useDiscImage(dir.path / "cut.iso"));
    const std::string refused = ::testing::internal::GetCapturedStderr();
    const std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, "[gvr] " + (dir.path / "cut.iso").string() +
                           " non e' un'immagine del disco: tagliata: il volume conta 40 settori, l'immagine 30; "
                           "la si usa lo stesso per i settori che ha\n");
    EXPECT_EQ(said, "[gvr] immagine del disco: " + (dir.path / "cut.iso").string() + "\n");
    EXPECT_EQ(hostPathConfig().discImagePath, dir.path / "cut.iso");
    const std::vector<EngineLogEntry> log = engineLogSnapshot();
    ASSERT_FALSE(log.empty());
    // The refusal must be the newest log entry, and the match includes its trailing newline.
    EXPECT_EQ(log.back().line, refused);
    // The sectors the image holds read; those past its end fail as reads.
    std::vector<uint8_t> sector(2048);
    EXPECT_TRUE(readCdSectorsByLbn(25, 1, sector.data(), sector.size()));
    EXPECT_EQ(sector, std::vector<uint8_t>(2048, 0x5A));
    EXPECT_FALSE(readCdSectorsByLbn(35, 1, sector.data(), sector.size()));
    EXPECT_EQ(cdDriveState().errorFlag, 1u);

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(useDiscImage(dir.path / "good.iso"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hostPathConfig().discImagePath, dir.path / "good.iso");
    // The same sector failed on the cut image, so this read shows that useDiscImage alone moves
    // the drive to the new file.
    EXPECT_TRUE(readCdSectorsByLbn(35, 1, sector.data(), sector.size()));
    EXPECT_EQ(sector, std::vector<uint8_t>(2048, 0xA5));
    setHostPathConfig(saved);
}

}  // namespace
