// The ISO9660 index of the disc image and hostCdSearchFile.
#include "storage/iso_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <unordered_set>

#include "runtime/host_paths.h"
#include "runtime/r5900_context.h"
#include "runtime/thread_start.h"
#include "storage/cd_internal.h"
#include "storage/cd_loose_files.h"
#include "storage/iso_image.h"
#include "stubs/stub_convention.h"

namespace {

constexpr size_t kMaxProblemLines = 16;
constexpr size_t kNameLimit = 256;
constexpr uint32_t kSearchLogLimit = 64;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::string lbnText(uint32_t lbn) { return " (LBN " + std::to_string(lbn) + ")"; }

// size bytes from sector lsn into bytes (resized to size, zero first); true when all came. The
// caller has checked the range against the image.
bool readIsoSectors(const IsoByteReader& read, uint32_t lsn, uint32_t size, std::vector<uint8_t>& bytes) {
    bytes.assign(size, 0);
    return read(uint64_t{lsn} * IsoImage::kSectorSize, bytes.data(), size);
}

struct Builder {
    const IsoByteReader& read;
    uint64_t imageBytes;
    IsoIndex& index;
    std::vector<std::string>& problems;
    std::unordered_set<uint32_t> visited;
    bool full = false;
    uint64_t directoryBytes = 0;  // read so far

    bool extentInImage(uint32_t lbn, uint64_t size) const {
        const uint64_t offset = uint64_t{lbn} * IsoImage::kSectorSize;
        return offset <= imageBytes && size <= imageBytes - offset;
    }

    void indexIsoDirectory(uint32_t lbn, uint32_t size, const std::string& parentKey, uint32_t depth) {
        if (depth > kIsoMaxDepth || full) return;
        if (!visited.insert(lbn).second) {
            problems.push_back("directory che rimanda a una directory gia' letta (ciclo), non seguita" + lbnText(lbn));
            return;
        }
        if (size == 0) return;
        if (!extentInImage(lbn, size) || size > kMaxIsoDirectoryBytes) {
            problems.push_back("directory di " + std::to_string(size) + " byte oltre la fine dell'immagine" + lbnText(lbn));
            return;
        }
        if (size > kIsoMaxDirectoryTreeBytes - directoryBytes) {
            full = true;
            problems.push_back("directory oltre " + std::to_string(kIsoMaxDirectoryTreeBytes >> 20) +
                               " MB in tutto: indice troncato" + lbnText(lbn));
            return;
        }
        directoryBytes += size;
        std::vector<uint8_t> data;
        if (!readIsoSectors(read, lbn, size, data)) {
            problems.push_back("directory non leggibile" + lbnText(lbn));
            return;
        }
        struct Sub {
            std::string key;
            uint32_t lbn, size;
        };
        std::vector<Sub> subdirectories;
        const IsoWalkResult result = walkIsoDirectory(data.data(), data.size(), [&](const IsoRecord& r) {
            if (index.size() >= kIsoMaxEntries) {
                full = true;
                return false;
            }
            const std::string name = isoElementName(r.identifier);
            if (name.empty() || name.find('/') != std::string::npos) return true;
            if (!extentInImage(r.lbn, r.size)) {
                problems.push_back("voce " + name + " oltre la fine dell'immagine" + lbnText(lbn));
                return true;
            }
            std::string key = parentKey + "/" + name;
            index[key] = IsoIndexEntry{r.lbn, r.size, r.isDirectory};
            if (r.isDirectory) subdirectories.push_back({std::move(key), r.lbn, r.size});
            return true;
        });
        if (const char* problem = isoWalkProblem(result)) problems.push_back(std::string(problem) + lbnText(lbn));
        if (full) problems.push_back("piu' di " + std::to_string(kIsoMaxEntries) + " voci: indice troncato");
        for (const Sub& sub : subdirectories) indexIsoDirectory(sub.lbn, sub.size, sub.key, depth + 1);
    }
};

// The process-wide index of the configured image.
struct ProcessIndex {
    std::mutex mutex;
    bool attempted = false;
    IsoIndex index;
    uint32_t searchLogs = 0;
    std::future<void> prefetch;
};

ProcessIndex& processIndex() {
    static ProcessIndex p;
    return p;
}

// Builds the index once; the caller holds the index mutex.
void buildProcessIndexLocked(ProcessIndex& p) {
    if (p.attempted) return;
    p.attempted = true;
    const std::filesystem::path image = hostPathConfig().discImagePath;
    if (image.empty()) {
        std::fputs("[gvr] nessuna immagine del disco: sceCdSearchFile non trova niente\n", stderr);
        return;
    }
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info{};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        std::fputs("[gvr] immagine del disco non leggibile come ISO9660\n", stderr);
        return;
    }
    const IsoByteReader read = [fd](uint64_t offset, uint8_t* dst, uint64_t size) {
        uint64_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, dst + done, static_cast<size_t>(size - done), static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<uint64_t>(n);
        }
        return true;
    };
    std::vector<std::string> problems;
    const bool ok = buildIsoIndex(read, static_cast<uint64_t>(info.st_size), p.index, problems);
    ::close(fd);
    if (!ok) {
        std::fputs("[gvr] immagine del disco non leggibile come ISO9660\n", stderr);
        return;
    }
    for (size_t i = 0; i < problems.size() && i < kMaxProblemLines; ++i)
        std::fprintf(stderr, "[gvr] immagine del disco danneggiata: %s\n", problems[i].c_str());
    std::printf("[gvr] indice del disco letto: %zu voci\n", p.index.size());
}

// Each byte's address translated on its own, as the record may end past its window.
void storeGuestBytes(uint8_t* rdram, uint32_t address, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address + static_cast<uint32_t>(i)))
            *p.host = bytes[i];
}

}  // namespace

bool buildIsoIndex(const IsoByteReader& read, uint64_t imageBytes, IsoIndex& index, std::vector<std::string>& problems) {
    index.clear();
    uint8_t pvd[IsoImage::kSectorSize];
    if (imageBytes < 17ull * IsoImage::kSectorSize || !read(16ull * IsoImage::kSectorSize, pvd, sizeof pvd) ||
        std::memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    Builder builder{read, imageBytes, index, problems, {}, false};
    builder.indexIsoDirectory(le32(pvd + 156 + 2), le32(pvd + 156 + 10), std::string(), 0);
    return true;
}

std::string isoIndexKey(std::string_view path) {
    if (const size_t colon = path.find(':'); colon != std::string_view::npos) path.remove_prefix(colon + 1);
    path = path.substr(0, path.find(';'));
    std::string key;
    key.reserve(path.size() + 1);
    for (char c : path) {
        if (c == '\\') c = '/';
        if (c == '/' && !key.empty() && key.back() == '/') continue;
        key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    return key;
}

bool lookupIsoFile(std::string_view name, IsoIndexEntry& entry) {
    ProcessIndex& p = processIndex();
    std::lock_guard lock(p.mutex);
    buildProcessIndexLocked(p);
    entry = {};
    auto it = p.index.find(isoIndexKey(name));
    if (it == p.index.end() || it->second.isDirectory) return false;
    entry = it->second;
    return true;
}

void prefetchIsoIndex() {
    ProcessIndex& p = processIndex();
    std::lock_guard lock(p.mutex);
    if (p.attempted || p.prefetch.valid()) return;
    p.prefetch = std::async(std::launch::async, [&p] {
        prepareHostThread();
        std::lock_guard lock(p.mutex);
        buildProcessIndexLocked(p);
    });
}

void hostCdSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    ps2_stubs::returnToCaller(ctx);
    const uint32_t recordAddress = ps2_stubs::argU32(ctx, reg::a0);
    const uint32_t nameAddress = ps2_stubs::argU32(ctx, reg::a1);
    std::string name;
    for (uint32_t i = 0; i < kNameLimit; ++i) {
        const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, nameAddress + i);
        if (!p || *p.host == 0) break;
        name.push_back(static_cast<char>(*p.host));
    }
    IsoIndexEntry entry;
    const bool found = lookupIsoFile(name, entry);
    ProcessIndex& index = processIndex();
    if (index.searchLogs < kSearchLogLimit) {
        ++index.searchLogs;
        std::printf("[gvr] sceCdSearchFile \"%s\" -> %s lsn=%u size=%u\n", printableForLog(name).c_str(),
                    found ? "trovato" : "NON trovato", entry.lsn, entry.size);
    }
    if (recordAddress == 0 || !found) {
        ps2_stubs::setReturnS32(ctx, 0);
        return;
    }
    uint8_t record[32] = {};
    std::memcpy(record, &entry.lsn, 4);
    std::memcpy(record + 4, &entry.size, 4);
    const std::string key = isoIndexKey(name);
    const std::string field = key.substr(key.rfind('/') + 1) + ";1";
    std::memcpy(record + 8, field.data(), std::min<size_t>(field.size(), 16));
    storeGuestBytes(rdram, recordAddress, record, sizeof record);
    ps2_stubs::setReturnS32(ctx, 1);
}

namespace cd_detail {

void resetIsoIndex() {
    ProcessIndex& p = processIndex();
    if (p.prefetch.valid()) p.prefetch.wait();
    std::lock_guard lock(p.mutex);
    p.attempted = false;
    p.index.clear();
    p.searchLogs = 0;
    p.prefetch = {};
}

}  // namespace cd_detail
