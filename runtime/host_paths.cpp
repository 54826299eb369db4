/*
 * Keeps one process-wide record of host folders, built on first use from the working directory.
 * Both setters fill in a copy and store it as the last step, and the one for an executable
 * finishes through setHostPathConfig. No lock guards the record, so a write must not overlap
 * readers of the returned reference.
 */
#include "runtime/host_paths.h"

#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

HostPathConfig& instance() {
    static HostPathConfig config = [] {
        HostPathConfig c;
        std::error_code ec;
        fs::path cwd = fs::current_path(ec);
        // When the working directory can't be read, "." stands in, so the roots are never built on
        // an empty base.
        c.baseDir = ec ? fs::path(".") : cwd.lexically_normal();
        c.hostRoot = c.baseDir;
        c.cdromRoot = c.baseDir;
        c.mcRoot = c.baseDir / "mc0";
        return c;
    }();
    return config;
}

}  // namespace

const HostPathConfig& hostPathConfig() { return instance(); }

fs::path makeAbsolutePath(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    fs::path normal = absolute.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty last element; drop it.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

void setHostPathConfig(const HostPathConfig& config) {
    HostPathConfig c = config;
    // Unset paths stay empty here, which is how the checks below recognise them.
    for (fs::path* p : {&c.elfPath, &c.baseDir, &c.hostRoot, &c.cdromRoot, &c.mcRoot, &c.discImagePath})
        *p = makeAbsolutePath(*p);
    // baseDir must be settled first, since the roots below copy it.
    if (c.baseDir.empty() && !c.elfPath.empty()) c.baseDir = c.elfPath.parent_path();
    if (c.hostRoot.empty()) c.hostRoot = c.baseDir;
    if (c.cdromRoot.empty()) c.cdromRoot = c.baseDir;
    if (c.mcRoot.empty()) c.mcRoot = c.baseDir / "mc0";
    instance() = c;
}

void configureHostPathsForExecutable(const std::string& executablePath) {
    HostPathConfig c = hostPathConfig();
    c.elfPath = makeAbsolutePath(fs::path(executablePath));
    // "/games/a.elf" gives the base "/games" and the card folder "/games/mc0". An empty path keeps
    // the old base, yet the roots are still reset to it.
    if (!c.elfPath.empty()) c.baseDir = c.elfPath.parent_path();
    if (!c.baseDir.empty()) {
        c.hostRoot = c.baseDir;
        c.cdromRoot = c.baseDir;
        c.mcRoot = c.baseDir / "mc0";
    }
    setHostPathConfig(c);
}
