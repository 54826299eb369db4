// Shared pieces of the fuzz targets: an in-memory file for parsers that open a path, and a
// reader that takes values off the front of the input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz_support {

// An anonymous in-memory file holding the input, reachable by a path (/proc/self/fd/N), so
// file-reading parsers run without touching the disk. Closed when it goes out of scope.
class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size) {
        fd_ = memfd_create("gvr-fuzz", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// 32 MB of zeroed guest RAM mapped outside the allocator, so that the leak check libFuzzer runs
// after an input does not scan it for pointers on every run.
class GuestRam {
public:
    static constexpr size_t kSize = 0x2000000;
    GuestRam() {
        void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~GuestRam() {
        if (data_) ::munmap(data_, kSize);
    }
    GuestRam(const GuestRam&) = delete;
    GuestRam& operator=(const GuestRam&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
};

// Takes fixed-size values from the front of the input (zero once it is used up); what is left is
// the remaining bytes.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t u32() {
        uint32_t v = 0;
        const size_t n = size_ < 4 ? size_ : 4;
        std::memcpy(&v, data_, n);
        data_ += n;
        size_ -= n;
        return v;
    }
    uint8_t u8() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    const uint8_t* rest() const { return data_; }
    size_t restSize() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

}  // namespace fuzz_support
