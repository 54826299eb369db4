// Host changes that survive a crash: a file is replaced through a flushed temporary file in its
// own folder and an atomic rename, and the folder's entries are flushed after every change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "storage/memcard_detail.h"

namespace memcard::detail {

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool replaceFileDurably(const fs::path& link, const uint8_t* data, size_t size) {
    static std::atomic<uint64_t> serial{0};
    // A save that is a symbolic link is replaced where the link points, and the link stays.
    std::error_code ec;
    fs::path path = link;
    if (fs::is_symlink(link, ec)) {
        path = fs::weakly_canonical(link, ec);
        if (ec) return false;
    }
    const fs::path folder = path.parent_path();
    const fs::path temp = folder / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                                    std::to_string(serial.fetch_add(1) + 1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // The new contents keep the permissions of the file they replace.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    bool ok = writeAll(fd, data, size) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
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
