// The process-wide host path configuration: which host folders and files stand behind the
// guest's devices (host0:, cdrom0:, mc0:) and the disc image.
#pragma once

#include <filesystem>
#include <string>

struct HostPathConfig {
    std::filesystem::path elfPath;        // the game's executable file
    std::filesystem::path baseDir;        // its folder; the base of the other defaults
    std::filesystem::path hostRoot;       // root of host0: and host:
    std::filesystem::path cdromRoot;      // root of the CD devices when mapped from a folder
    std::filesystem::path mcRoot;         // folder of the first memory card
    std::filesystem::path discImagePath;  // ISO9660 image serving the disc reads; empty: none
};

// The process-wide record, built with the defaults on first use. Written only during start-up.
const HostPathConfig& hostPathConfig();
// Replaces the record with a completed copy: every path absolute, empty roots follow baseDir.
void setHostPathConfig(const HostPathConfig& config);
// Absolute and lexically normalised; an empty path stays empty.
std::filesystem::path makeAbsolutePath(const std::filesystem::path& path);
// Points the configuration at the folder of the game's executable; the disc image is kept.
void configureHostPathsForExecutable(const std::string& executablePath);
