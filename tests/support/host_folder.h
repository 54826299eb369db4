// A fresh temporary folder as the host paths' base for the life of the object (the memory cards
// and the other device roots follow it), removed afterwards; the earlier configuration comes back.
// Tests that start the core subsystems use it so that no two runs share a card folder.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "runtime/host_paths.h"

namespace gvr_test {

class ScopedHostFolder {
public:
    ScopedHostFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gvr-host-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        HostPathConfig paths;
        paths.baseDir = path_;
        setHostPathConfig(paths);
    }
    ~ScopedHostFolder() {
        setHostPathConfig(saved_);
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedHostFolder(const ScopedHostFolder&) = delete;
    ScopedHostFolder& operator=(const ScopedHostFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    HostPathConfig saved_ = hostPathConfig();
    std::filesystem::path path_;
};

// A fresh temporary work folder for one test, removed afterwards. The program keeps its memory
// cards beside the ELF it runs, so a test that runs a shared ELF runs a copy of it from here.
class WorkFolder {
public:
    WorkFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gvr-work-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    operator const std::filesystem::path&() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // A copy of the file in this folder, by the same name.
    std::string copy(const std::filesystem::path& source) const {
        const std::filesystem::path file = path_ / source.filename();
        std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
        return file.string();
    }

private:
    std::filesystem::path path_;
};

}  // namespace gvr_test
