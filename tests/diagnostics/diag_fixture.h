// Shared pieces of the diagnostics tests: a fresh process of this test program per case (the
// profiler, the trap and the environment are once per process), a temporary folder, and the
// busy threads whose code lies in sections of their own, so that a sample can be told to lie
// inside a known function.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/host_folder.h"

namespace diag_test {

struct ChildResult {
    int status = -1;  // the exit code, or -1 when the child did not exit normally
    std::string out;  // what it wrote on stdout
};

// Runs body in a fresh process of this test program (the same test, chosen by a filter), with
// env set and stdout going to a file. The child's exit code is body's answer, unless body ends
// the process itself.
inline ChildResult inChild(const std::map<std::string, std::string>& env, const std::function<int()>& body) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (const char* chosen = std::getenv("GVR_DIAG_CHILD"); chosen != nullptr && name == chosen) {
        // Only what body writes: the test framework's own lines before it are dropped.
        std::fflush(stdout);
        if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) _exit(126);
        const int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    char outPath[] = "/tmp/gvr-diag-child-XXXXXX";
    const int fd = mkstemp(outPath);
    if (fd < 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        setenv("GVR_DIAG_CHILD", name.c_str(), 1);
        dup2(fd, 1);
        const std::string filter = "--gtest_filter=" + name;
        execl("/proc/self/exe", "test_diagnostics", filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ChildResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    result.out = text.str();
    std::remove(outPath);
    return result;
}

// A fresh folder under the system's temporary folder, removed with the object. In the child of
// inChild it is the parent's folder, passed as GVR_DIAG_DIR (see dirEnv), and left alone.
struct TempDir {
    std::filesystem::path path;
    bool owned = true;
    TempDir() {
        if (std::getenv("GVR_DIAG_CHILD") != nullptr) {
            const char* parent = std::getenv("GVR_DIAG_DIR");
            path = parent != nullptr ? parent : "";
            owned = false;
            return;
        }
        path = gvr_test::freshFolder("gvr-diag");
    }
    ~TempDir() {
        if (owned) gvr_test::removeFolder(path);
    }
    std::pair<std::string, std::string> dirEnv() const { return {"GVR_DIAG_DIR", path.string()}; }
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ThreadSanitizer runs asynchronous signal handlers late, at points of its own, and steps
// between a fault and its handler: the sampled pointers and the single step are not the
// program's there.
// AddressSanitizer's memchr interceptor keeps a frame of more than 2 KB, so the caller of a sample
// taken inside it lies beyond the stack the profiler copies.
inline constexpr const char* kNotUnderAsan = "AddressSanitizer's memchr interceptor holds more stack than the 2 KB the profiler copies";
inline bool underAddressSanitizer() {
#ifdef __SANITIZE_ADDRESS__
    return true;
#else
    return false;
#endif
}
inline constexpr const char* kNotUnderTsan = "signal-driven sampling and single steps are not the program's under ThreadSanitizer";
inline bool underThreadSanitizer() {
#ifdef GVR_TSAN
    return true;
#else
    return false;
#endif
}

// What body writes on stdout (stdio and raw writes alike).
inline std::string captureOut(const std::function<void()>& body) {
    std::fflush(stdout);
    FILE* file = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(file), 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(file);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
    std::fclose(file);
    return text;
}

}  // namespace diag_test
