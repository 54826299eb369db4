// Dynamic libraries and the executable's folder, for the optional external libraries. A library
// is opened only by a full path (never through the loader's search path).
#pragma once

#include <string>

// The folder of the running executable with a trailing '/', or "" when it cannot be read.
std::string hostExecutableFolder();

class HostLibrary {
public:
    HostLibrary() = default;
    ~HostLibrary();
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    // Opens the library at an absolute path; false (with lastError set) otherwise.
    bool open(const std::string& absolutePath);
    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    bool isOpen() const { return handle_ != nullptr; }
    const std::string& lastError() const { return error_; }
    // Leaves the library loaded for the rest of the process (its code may still be called from
    // exit paths).
    void keepLoaded() { handle_ = nullptr; }

private:
    void* handle_ = nullptr;
    std::string error_;
};
