/*
 * Checks how the host folders and files are worked out from the current folder, from an
 * executable's path and from a configuration set by hand. The children flatten the configuration
 * to one line of text with describe, and the parent compares it. Setting a configuration also
 * normalises it, so the text read back may differ from what was put in.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/host_paths.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;
using testing_support::runInChild;

namespace {

// The configuration is process-wide and built once, so each case runs in a child process.
std::string describe(const HostPathConfig& c) {
    // An empty path shows as nothing between two bars, so the order of the six fields matters to
    // the expected texts.
    return c.elfPath.string() + "|" + c.baseDir.string() + "|" + c.hostRoot.string() + "|" +
           c.cdromRoot.string() + "|" + c.mcRoot.string() + "|" + c.discImagePath.string();
}

TEST(HostPathConfig, DefaultsFollowTheCurrentFolder) {
    auto r = runInChild({}, [] { return describe(hostPathConfig()); });
    ASSERT_EQ(r.exitCode, 0);
    const std::string cwd = fs::current_path().lexically_normal().string();
    EXPECT_EQ(r.output, "|" + cwd + "|" + cwd + "|" + cwd + "|" + (fs::path(cwd) / "mc0").string() + "|");
}

TEST(HostPathConfig, ExecutableInSubfolderMovesTheRoots) {
    auto r = runInChild({}, [] {
        fs::path dir = fs::temp_directory_path() / ("gvr-paths-" + std::to_string(getpid()));
        fs::create_directories(dir / "game");
        // The folder is changed before the configuration is first asked for, because the defaults
        // are taken from the current folder.
        fs::current_path(dir);
        HostPathConfig before = hostPathConfig();
        // A relative image is resolved against the current folder and stays there, while the roots
        // move into game.
        before.discImagePath = "disc.iso";
        setHostPathConfig(before);
        configureHostPathsForExecutable("game/MAIN.ELF");
        std::string out = describe(hostPathConfig());
        // Step out of the folder before it is deleted.
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
        return dir.string() + "\n" + out;
    });
    ASSERT_EQ(r.exitCode, 0);
    // The folder name holds the child's process id, so the parent has to read it from the first
    // output line.
    const std::string dir = r.output.substr(0, r.output.find('\n'));
    const std::string game = dir + "/game";
    EXPECT_EQ(r.output.substr(r.output.find('\n') + 1),
              game + "/MAIN.ELF|" + game + "|" + game + "|" + game + "|" + game + "/mc0|" + dir + "/disc.iso");
}

TEST(HostPathConfig, ChangingOnlyTheDiscImageKeepsTheRest) {
    auto r = runInChild({}, [] {
        HostPathConfig c = hostPathConfig();
        std::string before = describe(c);
        c.discImagePath = "/images/../images/x.iso";
        setHostPathConfig(c);
        const HostPathConfig& after = hostPathConfig();
        // Cutting at the last bar removes the disc image, the one field meant to change.
        return std::string(before.substr(0, before.rfind('|')) == describe(after).substr(0, describe(after).rfind('|')) ? "same" : "changed") +
               "|" + after.discImagePath.string();
    });
    EXPECT_EQ(r.output, "same|/images/x.iso");
}

TEST(HostPathConfig, EmptyBaseAndExecutableGiveRelativeMemoryCard) {
    auto r = runInChild({}, [] {
        setHostPathConfig(HostPathConfig{});
        return describe(hostPathConfig());
    });
    EXPECT_EQ(r.output, "||||mc0|");
}

TEST(HostPathConfig, MakeAbsolutePath) {
    // An empty path stays empty instead of turning into the current folder.
    EXPECT_TRUE(makeAbsolutePath("").empty());
    EXPECT_EQ(makeAbsolutePath("/a/./b/../c"), fs::path("/a/c"));
    EXPECT_EQ(makeAbsolutePath("x/y"), (fs::current_path() / "x/y").lexically_normal());
}

}  // namespace
