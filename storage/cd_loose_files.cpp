// sceCdSearchFile on loose host files, the index of the CD root and the CD snapshot.
#include "storage/cd_loose_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "runtime/engine_log.h"
#include "runtime/host_paths.h"
#include "runtime/r5900_context.h"
#include "runtime/thread_start.h"
#include "storage/cd_calls.h"
#include "storage/cd_drive.h"
#include "storage/cd_internal.h"
#include "storage/cd_stream.h"
#include "storage/guest_paths.h"
#include "stubs/stub_convention.h"

namespace fs = std::filesystem;

namespace {

// Turns a file name from the guest into a host file under the CD root and maps that file to a run
// of pseudo LBNs, kept in the registry under the lower-case normalized name, so a repeated search
// gets the same run. Lookup goes from cheap to costly: registry, exact path, walk without regard
// to case, then an index of the whole root built by a worker thread or by the search itself.
// Drive, stream and search state are guarded by cdStateMutex, the index by its own mutex; where
// both are held, cdStateMutex is taken first, and new code must keep that order.
constexpr size_t kNameLimit = 260;
// Bounds of one walk of the CD root: entries taken and folder depth.
constexpr size_t kMaxIndexedFiles = 1000000;
// Depth counts from 0 for entries directly in the root, so files at depth 64 are still taken but
// folders there are not entered.
constexpr int kMaxIndexDepth = 64;

// Changes A to Z and leaves other bytes alone, so keys do not depend on the locale and multi-byte
// names stay intact.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A ";" followed by digits only, from the first ';' on.
std::string cutVersion(std::string text) {
    // "FILE.BIN;1" becomes "FILE.BIN", while "FILE.BIN;" and "FILE.BIN;1a" stay as they are,
    // because the digits must be present and must reach the end.
    const size_t semi = text.find(';');
    if (semi != std::string::npos && semi + 1 < text.size() &&
        text.find_first_not_of("0123456789", semi + 1) == std::string::npos)
        text.resize(semi);
    return text;
}

// Guarded by cdStateMutex. nextPseudoLbn rises with each new mapping until resetLooseFiles; the
// other fields just thin out the log.
struct LooseState {
    uint32_t nextPseudoLbn = kFirstPseudoLbn;
    uint32_t calls = 0;
    uint32_t emptyNames = 0;
    uint32_t emptyResults = 0;
    // The raw name of the latest failed search; repeats counts how often it failed in a row and
    // starts again at 1 for another name.
    std::string lastFailed;
    uint32_t repeats = 0;
};

LooseState& looseState() {
    static LooseState s;
    return s;
}

// The maps are valid for leafIndexRoot while leafIndexBuilt is set, and all fields are read and
// written under mutex. An empty or missing root also counts as built, so it is not walked again
// for every search.
struct CdRootIndex {
    std::mutex mutex;
    fs::path leafIndexRoot;
    uint8_t leafIndexBuilt = 0;
    // Lower-case file name without its folder, to the full host path.
    std::unordered_map<std::string, fs::path> leafIndex;
    std::unordered_map<std::string, fs::path> looseIndex;
    std::shared_future<void> building;  // a build on a worker thread
    fs::path buildingRoot;
};

CdRootIndex& rootIndex() {
    static CdRootIndex index;
    return index;
}

// Walks the files below root into the two maps; folders that refuse listing are skipped, links
// to folders are not followed, and the walk is bounded in depth and entries.
void walkCdRoot(const fs::path& root, std::unordered_map<std::string, fs::path>& leaf,
                std::unordered_map<std::string, fs::path>& loose) {
    std::error_code ec;
    // A missing root leaves both maps empty and is not an error.
    if (!fs::exists(root, ec)) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    size_t taken = 0;
    // When increment fails, ec ends the loop and what was gathered so far is kept.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it.depth() >= kMaxIndexDepth) it.disable_recursion_pending();
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || typeError) continue;
        if (++taken > kMaxIndexedFiles) break;
        const fs::path& path = it->path();
        // The first file met under a name keeps it. Directory order is unspecified, so with equal
        // names in two folders the winner is not fixed.
        leaf.try_emplace(lowerAscii(path.filename().string()), path);
        const fs::path relative = path.lexically_relative(root);
        if (relative.empty()) continue;
        try {
            std::string key = cdLoosePathKeyFromRelative(relative);
            if (!key.empty()) loose.try_emplace(std::move(key), path);
        } catch (const std::runtime_error&) {
            // A name of white space only has no loose key; it stays in the leaf index.
        }
    }
}

// Walks root and puts the result in place; the maps are swapped in under the mutex, so readers
// wait only for the swap.
void buildRootIndex(const fs::path& root) {
    // The slow walk fills local maps without any lock; the index mutex is taken just for the moves
    // below.
    std::unordered_map<std::string, fs::path> leaf, loose;
    walkCdRoot(root, leaf, loose);
    CdRootIndex& index = rootIndex();
    std::lock_guard lock(index.mutex);
    index.leafIndexRoot = root;
    index.leafIndexBuilt = 1;
    index.leafIndex = std::move(leaf);
    index.looseIndex = std::move(loose);
}

// Builds the index for root unless it is built for it; a build for root already running on a
// worker thread is waited for instead.
void ensureRootIndex(const fs::path& root) {
    CdRootIndex& index = rootIndex();
    // The future is copied out so that the wait happens without the mutex. The worker needs that
    // mutex to store its maps, so waiting while holding it would deadlock.
    std::shared_future<void> pending;
    {
        std::lock_guard lock(index.mutex);
        if (index.leafIndexBuilt && index.leafIndexRoot == root) return;
        if (index.building.valid() && index.buildingRoot == root) pending = index.building;
    }
    if (pending.valid()) {
        pending.wait();
        // wait() does not rethrow, so a build that ended in an exception looks finished here. The
        // check is repeated, and if the maps are still not for root this thread builds them
        // itself.
        std::lock_guard lock(index.mutex);
        if (index.leafIndexBuilt && index.leafIndexRoot == root) return;
    }
    buildRootIndex(root);
}

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

// The walk of step by step, each element matched as it is or else without regard to case.
bool walkWithoutCase(const fs::path& root, const fs::path& relative, fs::path& found) {
    // Each step commits to one match and does not go back: "data/a.bin" finds "DATA/A.BIN", but
    // once a folder is chosen, a sibling that differs in case is not tried.
    fs::path cur = root;
    for (const fs::path& element : relative) {
        std::error_code ec;
        const fs::path direct = cur / element;
        if (fs::exists(direct, ec) && !ec) {
            cur = direct;
            continue;
        }
        const std::string wanted = lowerAscii(element.string());
        fs::directory_iterator it(cur, ec);
        bool matched = false;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (lowerAscii(it->path().filename().string()) == wanted) {
                cur = it->path();
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    // The last element may have matched a folder, which does not count. found is written on
    // success alone.
    if (!isRegularFile(cur)) return false;
    found = cur;
    return true;
}

// A file found under the root must lie under it once links are resolved.
bool staysUnderRoot(const fs::path& file, const fs::path& root) {
    // Both paths are resolved, since the root may itself be a link. The comparison is by whole
    // elements: for root /cd the file /cd2/x gives "../cd2/x" and is refused, which a plain prefix
    // test would let through. A path that cannot be resolved is refused as well.
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(file, ec);
    if (ec) return false;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path rel = f.lexically_relative(r);
    return !rel.empty() && *rel.begin() != "..";
}

std::string hexText(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

void outLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    engineLogAppend(line);
}

// With first = 128, counts 0 to 127 are logged, then 512, 1024 and so on.
bool logEvery(uint32_t count, uint32_t first) { return count < first || count % 512 == 0; }

}  // namespace

fs::path cdRootPath() {
    const HostPathConfig& config = hostPathConfig();
    if (!config.cdromRoot.empty()) return config.cdromRoot;
    if (!config.baseDir.empty()) return config.baseDir;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd.lexically_normal();
}

// "CDROM0:\DATA\FILE.BIN;1" becomes "/DATA/FILE.BIN;1" once separators are turned and the prefix
// is dropped, and ends as "DATA/FILE.BIN". Case is kept; callers that need a key lower it
// themselves.
std::string normalizeCdSearchPath(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string lower = lowerAscii(text.substr(0, 7));
    if (lower.rfind("cdrom0:", 0) == 0) text.erase(0, 7);
    else if (lower.rfind("cdrom:", 0) == 0) text.erase(0, 6);
    const size_t first = text.find_first_not_of("/\\");
    // A text of separators alone becomes empty, which callers have to handle.
    text.erase(0, first == std::string::npos ? text.size() : first);
    // Trimming comes before the version cut, because white space after ";1" would keep cutVersion
    // from recognising the suffix.
    if (!text.empty()) {
        size_t b = 0, e = text.size();
        while (b < e && isWhite(text[b])) ++b;
        while (e > b && isWhite(text[e - 1])) --e;
        text = text.substr(b, e - b);
    }
    return cutVersion(std::move(text));
}

// "Movies/OP007.PSS" gives "movies/op7.pss", so a request and a file that differ in zero padding
// share a key. Digits in the folder part keep their zeros. Index and search must both build keys
// here, or lookups would miss.
std::string cdLoosePathKeyFromRelative(const fs::path& relative) {
    std::string text = relative.string();
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::string normal = normalizeCdSearchPath(text);
    if (normal.empty()) throw std::runtime_error("cdLoosePathKeyFromRelative: normalized path is empty");
    const fs::path split(normal);
    std::string folder = split.parent_path().string();
    std::replace(folder.begin(), folder.end(), '\\', '/');
    folder = lowerAscii(folder);
    std::string name = split.filename().string();
    std::replace(name.begin(), name.end(), '\\', '/');
    name = lowerAscii(cutVersion(name));
    std::string stripped;
    for (size_t i = 0; i < name.size();) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            stripped.push_back(name[i++]);
            continue;
        }
        size_t j = i;
        while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
        // Stopping one short of j keeps the last digit, so "000" becomes "0" rather than
        // vanishing.
        size_t k = i;
        while (k + 1 < j && name[k] == '0') ++k;
        stripped.append(name, k, j - k);
        i = j;
    }
    return folder.empty() ? stripped : folder + "/" + stripped;
}

std::string printableForLog(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (!((b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r')) c = '.';
    }
    return out;
}

uint32_t nextPseudoLbn() {
    std::lock_guard lock(cdStateMutex());
    // This is the bare counter; a search raises it to imageSectorFloor() when the image reaches
    // further.
    return looseState().nextPseudoLbn;
}

// Does nothing when the index for the current root is built or on its way, so repeated calls do
// not start a second walk.
void prefetchCdRootIndex() {
    const fs::path root = cdRootPath();
    CdRootIndex& index = rootIndex();
    std::lock_guard lock(index.mutex);
    if ((index.leafIndexBuilt && index.leafIndexRoot == root) || (index.building.valid() && index.buildingRoot == root))
        return;
    // Root and future are set under one lock, so a waiting search cannot pair this build with
    // another root.
    index.buildingRoot = root;
    // The async policy forces a real thread; a deferred task would not start until somebody
    // waited. The future has to be stored, since dropping the last reference to a running async
    // task blocks until it ends.
    index.building = std::async(std::launch::async, [root] {
                         prepareHostThread();
                         buildRootIndex(root);
                     }).share();
}

namespace cd_detail {

// Waits outside the mutex for the same reason as ensureRootIndex. Returns at once when no build
// was started.
void waitForIndexPrefetch() {
    std::shared_future<void> pending;
    {
        std::lock_guard lock(rootIndex().mutex);
        pending = rootIndex().building;
    }
    if (pending.valid()) pending.wait();
}

// Call waitForIndexPrefetch first. Clearing the last reference to a running build blocks until it
// ends, and that build needs the mutex held here.
void resetLooseFiles() {
    looseState() = LooseState{};
    CdRootIndex& index = rootIndex();
    std::lock_guard lock(index.mutex);
    index.leafIndexRoot.clear();
    index.leafIndexBuilt = 0;
    index.leafIndex.clear();
    index.looseIndex.clear();
    index.building = {};
    index.buildingRoot.clear();
}

}  // namespace cd_detail

namespace ps2_stubs {

// Returns 1 in v0 after filling the guest's record, or 0 with the drive's error flag set.
// cdStateMutex is held throughout, so other CD calls wait even while the index is being built.
void sceCdSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard lock(cdStateMutex());
    LooseState& st = looseState();
    CdDriveState& drive = cdDriveState();
    const uint32_t recordAddress = argU32(ctx, reg::a0);
    const uint32_t nameAddress = argU32(ctx, reg::a1);

    std::string raw;
    if (nameAddress != 0) {
        // The 64-bit counter lets the loop end after address 0xFFFFFFFF instead of wrapping to 0.
        // Every byte is translated separately, and the name ends at a zero byte, an untranslatable
        // address or kNameLimit bytes.
        for (uint64_t a = nameAddress; a <= 0xFFFFFFFFull && raw.size() < kNameLimit; ++a) {
            const GuestPointer p = guestPointer(rdram, static_cast<uint32_t>(a));
            if (!p || *p.host == 0) break;
            raw.push_back(static_cast<char>(*p.host));
        }
    }
    // Decided once, before the counter moves, so that a logged request also gets its result line
    // on success.
    const bool logged = logEvery(st.calls, 128);
    if (logged)
        outLine("[sceCdSearchFile] pc=0x" + hexText(ctx->pc) + " ra=0x" + hexText(argU32(ctx, reg::ra)) + " file=0x" +
                hexText(recordAddress) + " pathAddr=0x" + hexText(nameAddress) + " path=\"" + printableForLog(raw) +
                "\"\n");
    ++st.calls;

    const fs::path root = cdRootPath();
    // Shared failure path. With notFound it reports the name to stderr: the first 16 failures in a
    // row of one name, then each 512th.
    auto fail = [&](bool notFound) {
        drive.errorFlag = 1;
        if (notFound) {
            bool write = true;
            if (raw == st.lastFailed) {
                ++st.repeats;
                write = st.repeats <= 16 || st.repeats % 512 == 0;
            } else {
                st.lastFailed = raw;
                st.repeats = 1;
            }
            if (write)
                std::fprintf(stderr, "sceCdSearchFile failed: %s (root: %s, repeat=%u)\n", printableForLog(raw).c_str(),
                             root.string().c_str(), st.repeats);
        }
        setReturnS32(ctx, 0);
    };

    if (raw.empty()) {
        if (logEvery(st.emptyNames, 64)) {
            std::string preview;
            for (uint32_t i = 0; i < 16; ++i) {
                const GuestPointer p = guestPointer(rdram, nameAddress + i);
                char byte[4];
                std::snprintf(byte, sizeof byte, "%02x", p ? *p.host : 0);
                preview += (i ? " " : "") + std::string(byte);
            }
            std::fprintf(stderr, "[sceCdSearchFile] empty path at 0x%x preview=%s ra=0x%x\n", nameAddress,
                         preview.c_str(), argU32(ctx, reg::ra));
        }
        ++st.emptyNames;
        fail(false);
        return;
    }
    const std::string normal = normalizeCdSearchPath(raw);
    // Reached by names such as "cdrom0:\", which hold a prefix and separators but no file.
    if (normal.empty()) {
        if (logEvery(st.emptyResults, 64))
            std::fprintf(stderr, "sceCdSearchFile failed: %s (normalized path is empty, root: %s)\n",
                         printableForLog(raw).c_str(), root.string().c_str());
        ++st.emptyResults;
        fail(false);
        return;
    }

    const std::string key = lowerAscii(normal);
    const MappedCdFile* mapped = nullptr;
    // A hit skips the host file system altogether, so size and LBN range stay as the first search
    // found them, even if the host file has changed since.
    if (auto it = mappedCdFileRegistry().find(key); it != mappedCdFileRegistry().end()) {
        mapped = &it->second;
        drive.errorFlag = 0;
    } else {
        // The name may not leave the root: no drive, no share, no ".." above it.
        std::string confined;
        if (!confineRelativePath(normal, confined) || confined.empty()) {
            fail(true);
            return;
        }
        fs::path file;
        const fs::path direct = (root / confined).lexically_normal();
        if (isRegularFile(direct)) {
            file = direct;
        } else if (!walkWithoutCase(root, fs::path(confined), file)) {
            // Just the names that both lookups above miss pay for the index.
            ensureRootIndex(root);
            CdRootIndex& index = rootIndex();
            std::lock_guard indexLock(index.mutex);
            // The leaf index ignores the requested folder, so a file of that name anywhere below
            // the root will do. The loose key is tried next and needs the folder to match but
            // forgives zero padding: "movies/op7.pss" finds "Movies/OP007.PSS".
            if (auto it = index.leafIndex.find(lowerAscii(fs::path(confined).filename().string())); it != index.leafIndex.end()) {
                file = it->second;
            } else {
                try {
                    if (auto l = index.looseIndex.find(cdLoosePathKeyFromRelative(fs::path(confined)));
                        l != index.looseIndex.end())
                        file = l->second;
                } catch (const std::runtime_error&) {
                }
            }
        }
        std::error_code ec;
        const uintmax_t size = file.empty() ? 0 : fs::file_size(file, ec);
        // One check covers all the ways a file can be found, including links that lead out of the
        // root.
        if (file.empty() || ec || !staysUnderRoot(file, root)) {
            fail(true);
            return;
        }
        // Pseudo LBNs start above the image's last sector, so they never hide a real one, and a
        // range that would wrap the 32-bit LBN space is refused.
        const uint64_t sectors = std::max<uint64_t>((uint64_t{size} + kCdSectorSize - 1) / kCdSectorSize, 1);
        const uint64_t first = std::max<uint64_t>(st.nextPseudoLbn, cd_detail::imageSectorFloor());
        // The extra 1 is a gap after each file: 3 sectors from LBN 1000 make the next file start
        // at 1004. The end LBN 1003 thus belongs to no loose file.
        if (first + sectors + 1 > 0xFFFFFFFFull) {
            fail(true);
            return;
        }
        MappedCdFile entry;
        entry.hostPath = file;
        // The guest's size field has 32 bits, so larger files report the maximum while sectorCount
        // keeps the full length.
        entry.sizeBytes = static_cast<uint32_t>(std::min<uintmax_t>(size, 0xFFFFFFFFu));
        entry.firstLbn = static_cast<uint32_t>(first);
        entry.sectorCount = static_cast<uint32_t>(sectors);
        st.nextPseudoLbn = static_cast<uint32_t>(first + sectors + 1);
        mapped = &addMappedCdFile(key, std::move(entry));
        drive.errorFlag = 0;
    }

    // Checked after the mapping is made: a bad record address fails the call and leaves the read
    // position alone, but the file stays mapped for the next search.
    const GuestPointer record = guestPointer(rdram, recordAddress);
    if (!record) {
        drive.errorFlag = 1;
        setReturnS32(ctx, 0);
        return;
    }
    // The record starts with the LBN at offset 0, the size at 4 and the name at 8; the remaining
    // bytes are zero.
    uint8_t bytes[32] = {};
    std::memcpy(bytes, &mapped->firstLbn, 4);
    std::memcpy(bytes + 4, &mapped->sizeBytes, 4);
    const std::string leaf = cutVersion(fs::path(normal).filename().string());
    // At most 15 characters, so the 16-byte name always ends in a zero.
    std::memcpy(bytes + 8, leaf.data(), std::min<size_t>(leaf.size(), 15));
    std::memcpy(record.host, bytes, std::min<size_t>(sizeof bytes, record.window));
    // The drive is left at the start of the file with the stream's end one past its last sector.
    // The stream's buffer counters are not touched, unlike in cdSeekTo.
    drive.readPosition = mapped->firstLbn;
    cdStreamState().endLbn = mapped->firstLbn + mapped->sectorCount;
    if (logged)
        outLine("[sceCdSearchFile:ok] path=\"" + printableForLog(raw) + "\" lsn=0x" + hexText(mapped->firstLbn) +
                " size=0x" + hexText(mapped->sizeBytes) + " sectors=0x" + hexText(mapped->sectorCount) + "\n");
    setReturnS32(ctx, 1);
}

}  // namespace ps2_stubs

CdSnapshot snapshotCdState() {
    std::lock_guard lock(cdStateMutex());
    CdSnapshot snap;
    const CdDriveState& drive = cdDriveState();
    snap.initialized = drive.initialised;
    snap.lastError = drive.errorFlag ? -1 : 0;
    snap.mode = drive.mediaMode;
    snap.streamingLbn = drive.readPosition;
    snap.endLbn = cdStreamState().endLbn;
    snap.nextPseudoLbn = looseState().nextPseudoLbn;
    snap.imageSize = drive.imageBytes;
    snap.imageValid = drive.imageSizeValid;
    snap.resolvedRoot = cdRootPath();
    snap.imagePath = hostPathConfig().discImagePath;
    snap.imageSizePath = drive.imageSizePath;
    {
        // Same lock order as the search. A build still running shows up as the previous contents,
        // since the maps are swapped in at its end.
        CdRootIndex& index = rootIndex();
        std::lock_guard indexLock(index.mutex);
        snap.leafIndexRoot = index.leafIndexRoot;
        snap.leafIndexBuilt = index.leafIndexBuilt;
        snap.leafIndex = index.leafIndex.size();
        snap.looseIndex = index.looseIndex.size();
    }
    const MappedCdFileRegistry& registry = mappedCdFileRegistry();
    snap.files.reserve(registry.size());
    for (const auto& [key, file] : registry)
        snap.files.push_back({key, file.hostPath, file.sizeBytes, file.firstLbn, file.sectorCount});
    std::sort(snap.files.begin(), snap.files.end(),
              [](const CdSnapshotFile& a, const CdSnapshotFile& b) { return a.baseLbn < b.baseLbn; });
    return snap;
}
