// Captures what a piece of code writes to a file descriptor (stdio and raw writes alike).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

inline std::string captureFd(int fd, const std::function<void()>& body) {
    std::fflush(nullptr);
    FILE* file = std::tmpfile();
    const int saved = dup(fd);
    dup2(fileno(file), fd);
    body();
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    std::string text;
    std::rewind(file);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
    std::fclose(file);
    return text;
}
