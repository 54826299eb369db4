/*
 * Replaces a host file through a temporary file in the same folder, which keeps the rename within
 * one file system. The order carries the guarantee: the contents are flushed before the rename
 * makes them visible, and the folder is flushed after it. If a step fails once the temporary file
 * exists, up to and including the rename, that file is removed and the target keeps its old
 * contents. The result of the last folder flush does not change the answer.
 */
#include "runtime/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

bool writeAllBytes(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool replaceFileDurably(const fs::path& link, const void* data, size_t size, std::string_view tempPrefix) {
    static std::atomic<uint64_t> serial{0};
    std::error_code ec;
    fs::path path = link;
    if (fs::is_symlink(link, ec)) {
        // Renaming onto the link itself would replace the link with a plain file.
        path = fs::weakly_canonical(link, ec);
        if (ec) return false;
    }
    const fs::path folder = path.parent_path();
    const fs::path temp = (folder.empty() ? fs::path(".") : folder) /
                          (std::string(tempPrefix) + std::to_string(::getpid()) + "-" +
                           std::to_string(serial.fetch_add(1) + 1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    bool ok = writeAllBytes(fd, data, size) && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after a failed
    // write.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}
