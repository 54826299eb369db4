// Runs a function in a forked child process with some environment variables set, and returns
// what it wrote. Behaviour read from the environment once per process is tested this way.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace testing_support {

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

inline ChildResult runInChild(const std::map<std::string, const char*>& env,
                              const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (const auto& [name, value] : env) {
            if (value) setenv(name.c_str(), value, 1);
            else unsetenv(name.c_str());
        }
        std::string out = body();
        ssize_t written = write(fds[1], out.data(), out.size());
        close(fds[1]);
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    ChildResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace testing_support
