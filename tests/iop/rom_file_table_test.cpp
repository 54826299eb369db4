/*
 * Exercises ROM file lookup from a path to its bytes. A path is reduced to a normalised key, which
 * selects an entry in a table that starts out with a version file. Installing for an executable
 * can add the files of a matching registered profile, so registration has to come before
 * installation and reading after it. The profile cases send their results back from the child as
 * one line of text.
 */
#include <gtest/gtest.h>

#include "iop/rom_file_table.h"
#include "tests/support/child_process.h"

using testing_support::runInChild;

namespace {

TEST(RomFileTable, KeysAndTheDefaultVersionFile) {
    EXPECT_EQ(romFileKey("ROMVER"), "romver");
    EXPECT_EQ(romFileKey("rom0:\\ROMVER"), "romver");
    EXPECT_EQ(romFileKey("Rom0:/romver"), "romver");
    // A device prefix with nothing behind it leaves an empty key.
    EXPECT_EQ(romFileKey("rom0:"), "");
    EXPECT_EQ(romFileKey("rom0:\\A\\B.BIN"), "a/b.bin");

    RomFileTable table;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(table.readFile("rom0:ROMVER", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0200AC20040614");
    uint64_t size = 0;
    EXPECT_TRUE(table.fileSize("ROMVER", size));
    EXPECT_EQ(size, 14u);
    EXPECT_FALSE(table.readFile("ROMVER2", bytes));
    // The buffer still held the 14 bytes of the earlier read, so this shows that a failed read
    // clears it.
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(table.fileSize("ROMVER2", size));
    EXPECT_EQ(size, 0u);
}

// The profile registry is process-wide, so every case is a child of its own.
TEST(RomFileTable, ProfileChoice) {
    auto noProfiles = runInChild({}, [] {
        RomFileTable t;
        bool ok = t.installForExecutable({"MAIN.ELF", 0x100008, 1234}, nullptr);
        return std::to_string(ok) + " " + std::to_string(t.files.size());
    });
    // Having no profile to apply counts as success, and the one file is the default version file.
    EXPECT_EQ(noProfiles.output, "1 1");

    // Three profiles compete. The third asks for entry 0x200000 and drops out against 0x100008;
    // the other two fit the name without regard to case, and the one that also matches the
    // checksum 1234 is chosen, so X reads 2.
    auto crcWins = runInChild({}, [] {
        RomProfile byName{"a", "g", "main.elf", 0, 0, {{"X", {1}}}};
        RomProfile byNameAndCrc{"b", "g", "MAIN.ELF", 0, 1234, {{"X", {2}}}};
        RomProfile otherEntry{"c", "g", "MAIN.ELF", 0x200000, 0, {{"X", {3}}}};
        registerRomProfile(byName);
        registerRomProfile(byNameAndCrc);
        registerRomProfile(otherEntry);
        RomFileTable t;
        std::string error;
        bool ok = t.installForExecutable({"main.ELF", 0x100008, 1234}, &error);
        std::vector<uint8_t> x;
        t.readFile("x", x);
        return std::to_string(ok) + " " + std::to_string(x.at(0)) + " " + error;
    });
    EXPECT_EQ(crcWins.output, "1 2 ");

    auto tie = runInChild({}, [] {
        registerRomProfile(RomProfile{"one", "g1", "", 0, 0, {{"Y", {1}}}});
        registerRomProfile(RomProfile{"two", "g2", "", 0, 0, {{"Y", {2}}}});
        RomFileTable t;
        std::string error;
        bool ok = t.installForExecutable({"MAIN.ELF", 1, 2}, &error);
        return std::to_string(ok) + " " + std::to_string(t.files.size()) + " " + error;
    });
    // Two equally good matches install neither: the count stays at the default file, and the error
    // names both as group and name.
    EXPECT_EQ(tie.output, "0 1 ambiguous ROM profiles 'g1:one' and 'g2:two'");
}

}  // namespace
