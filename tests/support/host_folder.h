// Fresh temporary folders for tests, each its own and removed afterwards, so that no two runs
// share a path.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/host_paths.h"

namespace gvr_test {

// A new, empty folder under the system's temporary folder, named after the prefix and six random
// characters. Where none can be made it throws (the test fails with the reason): an empty path
// would put the test's files in the working folder, shared by every run.
inline std::filesystem::path freshFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make the temporary folder " + pattern);
    return pattern;
}

// Removes a folder made by freshFolder with all it holds; an empty path is left alone.
inline void removeFolder(const std::filesystem::path& path) {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

// A fresh temporary folder as the host paths' base for the life of the object (the memory cards
// and the other device roots follow it), removed afterwards; the earlier configuration comes back.
// Tests that start the core subsystems use it so that no two runs share a card folder.
class ScopedHostFolder {
public:
    ScopedHostFolder() {
        HostPathConfig paths;
        paths.baseDir = path_;
        setHostPathConfig(paths);
    }
    ~ScopedHostFolder() {
        setHostPathConfig(saved_);
        removeFolder(path_);
    }
    ScopedHostFolder(const ScopedHostFolder&) = delete;
    ScopedHostFolder& operator=(const ScopedHostFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    HostPathConfig saved_ = hostPathConfig();
    std::filesystem::path path_ = freshFolder("gvr-host");
};

// A fresh temporary work folder for one test, removed afterwards. The program keeps its memory
// cards beside the ELF it runs, so a test that runs a shared ELF runs a copy of it from here.
struct WorkFolder {
    const std::filesystem::path path;

    explicit WorkFolder(const char* prefix = "gvr-work") : path(freshFolder(prefix)) {}
    ~WorkFolder() { removeFolder(path); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    operator const std::filesystem::path&() const { return path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }
    // A file of these bytes in this folder; its path.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::filesystem::path file = path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    // A copy of the file in this folder, by the same name.
    std::string copy(const std::filesystem::path& source) const {
        const std::filesystem::path file = path / source.filename();
        std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
        return file.string();
    }
};

}  // namespace gvr_test
