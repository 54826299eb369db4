// Host changes that survive a crash: a file is replaced through a flushed temporary file in its
// own folder and an atomic rename, and the folder's entries are flushed after every change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "runtime/durable_file.h"
#include "storage/memcard_detail.h"

namespace memcard::detail {

bool replaceFileDurably(const fs::path& path, const uint8_t* data, size_t size) {
    return ::replaceFileDurably(path, data, size, kTempPrefix);
}

bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace form: look first, then rename.
    std::error_code ec;
    const fs::file_status target = fs::symlink_status(to, ec);
    if (target.type() != fs::file_type::not_found) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void removeStaleTempFiles(const fs::path& folder) {
    auto sweep = [](const fs::path& dir, bool descend, auto& self) -> void {
        std::error_code ec;
        std::vector<fs::path> stale, subfolders;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code typeError;
            if (name.rfind(kTempPrefix, 0) == 0 && it->is_regular_file(typeError)) stale.push_back(it->path());
            else if (descend && it->is_directory(typeError) && !it->is_symlink(typeError))
                subfolders.push_back(it->path());
        }
        for (const fs::path& path : stale) fs::remove(path, ec);
        if (!stale.empty()) syncFolder(dir);
        for (const fs::path& sub : subfolders) self(sub, false, self);
    };
    sweep(folder, true, sweep);
}

}  // namespace memcard::detail
