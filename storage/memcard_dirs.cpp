// Card folders and names: sceMcMkdir, sceMcChdir, sceMcGetDir, sceMcDelete, sceMcRename and
// sceMcSetFileInfo, with the listing's wildcards, order and 64-byte entries.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <system_error>

#include "storage/memcard_detail.h"
#include "stubs/stub_convention.h"

namespace memcard::detail {

namespace {

// Uses the error_code form, so a missing path or a failed lookup answers false instead of
// throwing. Links are followed: a link to a folder counts as a folder.
bool hostIsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The file clock has its own epoch, so the time goes through file_clock::to_sys before it becomes
// a time_t. A file whose time cannot be read gets the fallback.
std::time_t lastWriteSeconds(const fs::path& path, std::time_t fallback) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(path, ec);
    if (ec) return fallback;
    return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
}

// Joins the first count elements; count must not exceed elements.size(). {"A", "B"} with count 1
// gives "/A", and count 0 gives the root "/".
std::string joinCardPath(const std::vector<std::string>& elements, size_t count) {
    std::string card;
    for (size_t i = 0; i < count; ++i) card += "/" + elements[i];
    return card.empty() ? "/" : card;
}

// Low byte first whatever the host's byte order: 2024 (0x07E8) is stored as E8 07.
void storeU16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void storeU32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One row of a listing before it is packed into guest bytes. The size of a folder stays 0.
struct ListedEntry {
    std::string name;
    bool isFolder = false;
    uint32_t size = 0;
    std::time_t time = 0;
};

// Open descriptors follow a renamed file or folder, as open host files would.
void followRename(MemoryCardState& state, const fs::path& from, const fs::path& to) {
    // The added slash keeps neighbours apart: renaming "/c/A" must move "/c/A/x" but leave "/c/AB"
    // alone.
    const std::string prefix = from.string() + "/";
    for (auto& [fd, file] : state.openFiles) {
        // Descriptors on the same file share one image, and a later commit writes to its hostPath.
        // With the old path left in place, that commit would bring the file back under its old
        // name.
        McFileImage& image = *file.image;
        const std::string path = image.hostPath.string();
        if (path == from.string()) image.hostPath = to;
        else if (path.rfind(prefix, 0) == 0) image.hostPath = to / path.substr(prefix.size());
    }
}

// sceMcGetDir's work: the entries that name (a folder, a file, or a pattern in its last
// element) lists, the first maxEntries of them written into the guest table; answers their
// number or a result code.
int32_t listCardFolder(uint8_t* rdram, const MemoryCardState& state, int32_t port, const std::string& name,
                       int32_t maxEntries, uint32_t table) {
    const std::string& currentDir = state.ports[port].currentDir;
    // An empty name lists the current directory. The copy is needed because
    // normalizeMemoryCardPath rewrites its argument in place.
    std::string copy = name.empty() ? std::string(".") : name;
    const std::string cardPath = normalizeMemoryCardPath(currentDir, copy);
    const fs::path target = memoryCardHostPath(port, cardPath);
    if (target.empty()) return kResultNoEntry;
    const std::vector<std::string> elements = splitMemoryCardPath(cardPath);
    std::string folderCard = cardPath, pattern = "*";
    if (cardPath.find_first_of("*?") != std::string::npos || !hostIsFolder(target)) {
        // A pattern, or a file or a missing name, which lists as itself or as nothing.
        folderCard = joinCardPath(elements, elements.empty() ? 0 : elements.size() - 1);
        pattern = elements.empty() || elements.back().empty() ? "*" : elements.back();
    }
    const fs::path dir = memoryCardHostPath(port, folderCard);
    // A missing parent folder is an error, while a missing last element merely matches nothing and
    // ends in a count of 0.
    if (!hostIsFolder(dir)) return kResultNoEntry;

    const std::time_t now = std::time(nullptr);
    std::vector<ListedEntry> entries;
    // The two dot entries go through the pattern like other names: "*" lists both, "?" lists only
    // "." and "*.ico" lists neither. They are added before the sorted names, so they come first
    // and count towards maxEntries.
    for (const char* dots : {".", ".."})
        if (matchMcWildcard(dots, pattern)) entries.push_back({dots, true, 0, now});
    std::vector<ListedEntry> found;
    std::error_code ec;
    // An error while stepping ends the loop, and the entries found so far are still listed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        ListedEntry entry;
        entry.name = it->path().filename().string();
        // The same test makes memoryCardHostPath refuse a name, so the listing leaves out entries
        // that a card path could not reach.
        if (isCardOwnName(entry.name)) continue;
        std::error_code entryError;
        entry.isFolder = it->is_directory(entryError);
        if (!entry.isFolder) {
            const uintmax_t size = it->file_size(entryError);
            // An unreadable size lists as 0, and one too large for the 32-bit field is held at
            // UINT32_MAX rather than wrapped.
            entry.size = entryError ? 0 : static_cast<uint32_t>(std::min<uintmax_t>(size, UINT32_MAX));
            // An open file lists with the size its descriptors see, written or not.
            if (const std::shared_ptr<McFileImage> image = findOpenImage(state, it->path()))
                entry.size = static_cast<uint32_t>(image->bytes.size());
        }
        entry.time = lastWriteSeconds(it->path(), now);
        found.push_back(std::move(entry));
    }
    // Directory iteration has no defined order, so the names are sorted before the list is cut to
    // maxEntries; otherwise the cut could keep different entries from one host to another.
    std::sort(found.begin(), found.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return mcDirEntryOrder(a.name, b.name); });
    for (ListedEntry& entry : found)
        if (matchMcWildcard(entry.name, pattern)) entries.push_back(std::move(entry));

    // A zero or negative maxEntries gives 0, which also keeps a negative value from turning into a
    // huge size_t.
    size_t count = maxEntries > 0 ? std::min<size_t>(entries.size(), static_cast<size_t>(maxEntries)) : 0;
    // Without a table the call only counts, and that count is still limited by maxEntries.
    if (table == 0 || count == 0) return static_cast<int32_t>(count);
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, table);
    if (!p) return kResultRefused;
    // Only whole entries that fit in the table's window of guest memory.
    count = std::min<size_t>(count, p.window / sizeof(McDirEntry));
    for (size_t i = 0; i < count; ++i) {
        const McDirEntry bytes = fillMcDirEntry(entries[i].name, entries[i].isFolder, entries[i].size, entries[i].time);
        std::memcpy(p.host + i * sizeof(McDirEntry), bytes.data(), bytes.size());
    }
    // The number written, which can be lower than the number matched: a window of 200 bytes holds
    // three 64-byte entries.
    return static_cast<int32_t>(count);
}

}  // namespace

// Matches the whole name, with case significant. '?' takes one character and '*' any run, even an
// empty one. On a mismatch the scan returns to the latest star and lets it take one character
// more. With "AAB" and "*AB", the first A matches, the second A fails against B, the star takes
// the first A, and "AB" then matches.
bool matchMcWildcard(std::string_view name, std::string_view pattern) {
    size_t p = 0, n = 0, mark = 0;
    size_t star = std::string_view::npos;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Records the star and the place in the name where its run begins, starting with an
            // empty run. An earlier star need not be retried, since the latest one can absorb
            // whatever the earlier one would have.
            star = p;
            mark = n;
            ++p;
        } else if (star != std::string_view::npos) {
            // The star's run grows by one character, and matching restarts just after the star.
            ++mark;
            n = mark;
            p = star + 1;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars may match nothing, but other leftover pattern characters mean failure: "AB"
    // does not match "AB?".
    return p == pattern.size();
}

// Compares without regard to case, so "ab" comes before "AC", and a shorter name comes before a
// longer one that it begins. Names differing only in case rank as equal. The cast to unsigned char
// is required because tolower is undefined for negative char values.
bool mcDirEntryOrder(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// Packs one entry: the same local time at bytes 0 and 8, the size at 16, the attributes at 20 and
// the name from 32. Bytes not written stay zero, including both time fields when localtime_r
// fails.
McDirEntry fillMcDirEntry(std::string_view name, bool isFolder, uint32_t size, std::time_t time) {
    McDirEntry entry{};
    std::tm local{};
    if (localtime_r(&time, &local) != nullptr) {
        // For 5 March 2024, 14:07:30 the bytes after the first are 30, 7, 14, 5, 3, E8, 07. tm_mon
        // counts from 0 and tm_year from 1900, hence the two additions.
        for (int at : {0, 8}) {
            entry[at + 1] = static_cast<uint8_t>(local.tm_sec);
            entry[at + 2] = static_cast<uint8_t>(local.tm_min);
            entry[at + 3] = static_cast<uint8_t>(local.tm_hour);
            entry[at + 4] = static_cast<uint8_t>(local.tm_mday);
            entry[at + 5] = static_cast<uint8_t>(local.tm_mon + 1);
            storeU16(&entry[at + 6], static_cast<uint16_t>(local.tm_year + 1900));
        }
    }
    storeU32(&entry[16], isFolder ? 0 : size);
    storeU16(&entry[20], isFolder ? kAttrFolder : kAttrFile);
    // At most 31 characters are copied, so a longer name is cut and the zero byte after it
    // survives.
    std::memcpy(&entry[32], name.data(), std::min<size_t>(name.size(), 31));
    return entry;
}

}  // namespace memcard::detail

using namespace memcard::detail;

namespace ps2_stubs {

// Creates one folder level. Success includes a folder that is already there; a file of that name
// is refused.
void sceMcMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string name = readGuestString(rdram, nullptr, argU32(ctx, reg::a2));
    runPortRoutine(ctx, kCmdMkdir, true, [&](MemoryCardState& state, int32_t port) {
        // create_directory makes only the last level, so the port's own folder must exist before a
        // folder is made in the card's root.
        ensureCardFolder(port);
        const fs::path host = memoryCardHostPath(port, normalizeMemoryCardPath(state.ports[port].currentDir, name));
        if (host.empty()) return kResultNoEntry;
        if (hostPathExists(host)) return hostIsFolder(host) ? 0 : kResultRefused;
        std::error_code ec;
        if (fs::create_directory(host, ec) && !ec) {
            // The new entry is recorded in the parent folder, so the parent is what has to be
            // flushed.
            syncFolder(host.parent_path());
            return 0;
        }
        // Tells a missing parent, which is no entry, from a host that would not create the folder.
        return hostPathExists(host.parent_path()) ? kResultRefused : kResultNoEntry;
    });
}

// Changes or queries a port's current directory. The return value is 0 whatever happens; the
// outcome is recorded for sceMcSync, and the directory text goes to the address in a3. A failed
// change leaves currentDir as it was.
void sceMcChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t port = argS32(ctx, reg::a0);
    const int32_t slot = argS32(ctx, reg::a1);
    const uint32_t dirAddress = argU32(ctx, reg::a2);
    const std::string dir = dirAddress != 0 ? readGuestString(rdram, nullptr, dirAddress) : std::string();
    std::string answer = "/";
    int32_t result;
    MemoryCardState& state = memoryCardState();
    {
        std::lock_guard lock(state.mutex);
        // The port is checked in two steps. Once port and slot are valid, the current directory
        // can be reported even if the card turns out to be unformatted; an invalid port is never
        // used as an index and leaves the answer "/".
        result = checkPort(state, port, slot, false);
        if (result == 0) {
            answer = state.ports[port].currentDir;
            result = checkPort(state, port, slot, true);
        }
        if (result == 0) {
            ensureCardFolder(port);
            // Normalizing rewrites its argument, and the log line below still needs the name as
            // the game gave it.
            std::string copy = dir;
            const std::string target =
                dir.empty() ? state.ports[port].currentDir : normalizeMemoryCardPath(state.ports[port].currentDir, copy);
            const fs::path host = memoryCardHostPath(port, target);
            // An empty name targets the current directory but is checked too, so asking for a
            // directory that has since been removed gives no entry.
            if (!host.empty() && hostIsFolder(host)) {
                state.ports[port].currentDir = target;
                answer = target;
            } else {
                result = kResultNoEntry;
            }
        }
        recordResult(state, kCmdChdir, result);
    }
    stubLogLine("[MC] Chdir port=" + std::to_string(port) + " '" + dir + "' -> result=" + std::to_string(result) +
                " cwd='" + answer + "'");
    // One byte of the window is kept for the terminator: with 4 bytes, "/SAVE" is delivered as
    // "/SA" and a zero.
    if (const uint32_t out = argU32(ctx, reg::a3); out != 0) {
        // The answer and its zero byte, cut short where the guest memory window ends.
        const GuestPointer p = guestPointer(rdram, out);
        if (p) {
            const size_t n = std::min<size_t>(answer.size(), p.window - 1);
            std::memcpy(p.host, answer.data(), n);
            p.host[n] = 0;
        }
    }
    setReturnS32(ctx, 0);
}

void sceMcGetDir(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const std::string name = readGuestString(rdram, nullptr, argU32(ctx, reg::a2));
    const int32_t maxEntries = argS32(ctx, reg::t0);
    const uint32_t table = argU32(ctx, reg::t1);
    const int32_t result = runPortRoutine(ctx, kCmdGetDir, true, [&](MemoryCardState& state, int32_t port) {
        // Makes sure the port has a folder, so that listing the root of a card not used before
        // finds "." and ".." rather than an error.
        ensureCardFolder(port);
        return listCardFolder(rdram, state, port, name, maxEntries, table);
    });
    stubLogLine("[MC] GetDir port=" + std::to_string(argS32(ctx, reg::a0)) + " '" + name +
                "' maxent=" + std::to_string(maxEntries) + " -> result=" + std::to_string(result));
}

// Deletes a file or an empty folder; the card's root answers no entry.
void sceMcDelete(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string name = readGuestString(rdram, nullptr, argU32(ctx, reg::a2));
    runPortRoutine(ctx, kCmdDelete, true, [&](MemoryCardState& state, int32_t port) {
        const std::string cardPath = normalizeMemoryCardPath(state.ports[port].currentDir, name);
        const fs::path host = memoryCardHostPath(port, cardPath);
        if (cardPath == "/" || host.empty() || !hostPathExists(host)) return kResultNoEntry;
        std::error_code ec;
        // A folder whose contents cannot be read is treated as not empty, so it is kept.
        if (hostIsFolder(host) && !(fs::is_empty(host, ec) && !ec)) return kResultNotEmpty;
        if (!fs::remove(host, ec) || ec) return kResultRefused;
        syncFolder(host.parent_path());
        // Descriptors still open on the file keep working on its contents in memory. Marking the
        // image detached makes commitMemoryCardImage skip it, so a later close does not recreate
        // the deleted file.
        for (auto& [fd, file] : state.openFiles)
            if (file.image->hostPath == host) file.image->detached = true;
        return 0;
    });
}

// A missing source or a missing destination folder answers no entry; a name already taken is
// refused. Source and destination may lie in different folders of the same port.
void sceMcRename(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string oldName = readGuestString(rdram, nullptr, argU32(ctx, reg::a2));
    std::string newName = readGuestString(rdram, nullptr, argU32(ctx, reg::a3));
    runPortRoutine(ctx, kCmdRename, true, [&](MemoryCardState& state, int32_t port) {
        // Both names are taken relative to the current directory.
        const std::string& cwd = state.ports[port].currentDir;
        const std::string oldCard = normalizeMemoryCardPath(cwd, oldName);
        const std::string newCard = normalizeMemoryCardPath(cwd, newName);
        const fs::path from = memoryCardHostPath(port, oldCard);
        const fs::path to = memoryCardHostPath(port, newCard);
        if (from.empty() || to.empty() || oldCard == "/" || !hostPathExists(from) || !hostPathExists(to.parent_path()))
            return kResultNoEntry;
        // An existing save at the new name is never replaced.
        if (newCard == "/" || !renameNoReplace(from, to)) return kResultRefused;
        // A move between folders changes both, one gaining an entry and the other losing one, so
        // both are flushed.
        syncFolder(to.parent_path());
        if (from.parent_path() != to.parent_path()) syncFolder(from.parent_path());
        // Done only after the host rename succeeded; otherwise open images would point at a path
        // that holds nothing.
        followRename(state, from, to);
        return 0;
    });
}

// The result depends only on whether the named file or folder exists; its attributes and times on
// the host are left as they are.
void sceMcSetFileInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::string name = readGuestString(rdram, nullptr, argU32(ctx, reg::a2));
    runPortRoutine(ctx, kCmdSetFileInfo, true, [&](MemoryCardState& state, int32_t port) {
        const fs::path host = memoryCardHostPath(port, normalizeMemoryCardPath(state.ports[port].currentDir, name));
        return !host.empty() && hostPathExists(host) ? 0 : kResultNoEntry;
    });
}

}  // namespace ps2_stubs
