/*
 * Finds the running program's folder through /proc/self/exe and wraps one dlopen handle, which
 * open fills, symbol searches and the destructor closes.
 */
#include "host/host_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

std::string hostExecutableFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length it returned bounds the string.
    std::string full(path, static_cast<size_t>(n));
    const size_t cut = full.find_last_of('/');
    // The slash is kept: /opt/app/run gives /opt/app/.
    return cut == std::string::npos ? std::string() : full.substr(0, cut + 1);
}

HostLibrary::~HostLibrary() {
    if (handle_) ::dlclose(handle_);
}

bool HostLibrary::open(const std::string& absolutePath) {
    error_.clear();
    if (absolutePath.empty() || absolutePath[0] != '/') {
        error_ = "not an absolute path: " + absolutePath;
        return false;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at a later call.
    handle_ = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = why ? why : "dlopen failed";
        return false;
    }
    return true;
}

void* HostLibrary::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}
