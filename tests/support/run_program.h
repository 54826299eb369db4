// Runs a gvr executable as a subprocess with extra environment (a null value removes a variable),
// stdout and stderr sent to files in the work folder so that neither pipe can fill, and a
// deadline after which the process is killed. An optional watcher runs on its own thread with the
// child's process id while the child runs (to signal it, for one); it is joined before the result
// is read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct RunResult {
    int exitCode = -1;  // -1 when killed at the deadline or by a signal
    std::string out;
    std::string err;
};

// A file's whole content, empty when it cannot be read (a program's output, a file it left).
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The child has ended (it is left to be reaped).
inline bool childHasEnded(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

inline RunResult runProgram(const char* program, const std::vector<std::string>& args,
                            const std::map<std::string, const char*>& env,
                            const std::filesystem::path& workDir, int timeoutSeconds,
                            const std::function<void(pid_t)>& watcher = nullptr) {
    const std::string outPath = (workDir / "stdout.txt").string();
    const std::string errPath = (workDir / "stderr.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value) setenv(name.c_str(), value, 1);
            else unsetenv(name.c_str());
        }
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(workDir.c_str()) != 0) _exit(120);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    std::thread watching;
    if (watcher) watching = std::thread(watcher, pid);
    RunResult result;
    int status = 0;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // The child is reaped only once the watcher is done, so that its id is never reused under it.
    while (!childHasEnded(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        usleep(10000);
    }
    if (watching.joinable()) watching.join();
    waitpid(pid, &status, 0);
    if (killed) status = -1;
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

}  // namespace testing_support
