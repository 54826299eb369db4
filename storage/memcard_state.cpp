// The card state, the port folders, card paths, the recorded result and the routines on the card
// as a whole: sceMcInit, sceMcEnd, sceMcGetInfo, sceMcFormat, sceMcUnformat, sceMcGetEntSpace,
// sceMcGetSlotMax, sceMcChangeThreadPriority and sceMcSync.
#include <algorithm>
#include <cctype>
#include <system_error>

#include "runtime/host_paths.h"
#include "storage/memcard_detail.h"
#include "stubs/guest_printf.h"
#include "stubs/stub_convention.h"

namespace memcard::detail {

// The one card state, built on first use, which C++ makes safe across threads. Access to its
// members needs state.mutex, which this function does not take.
MemoryCardState& memoryCardState() {
    static MemoryCardState state;
    return state;
}

MemoryCardState::~MemoryCardState() {
    // A thread still inside a card routine at the end keeps its lock; nothing waits for it.
    if (!mutex.try_lock()) return;
    // Last chance to write changes the game left in open files. A shared image is visited once per
    // descriptor, but a successful commit clears its dirty flag, so it is written once.
    for (auto& [fd, file] : openFiles) commitMemoryCardImage(*file.image);
    mutex.unlock();
}

namespace {

// Closes every card file (of one port, or of both when port is negative); changes still in
// memory are written first.
void closeCardFiles(MemoryCardState& state, int32_t port) {
    // closeMemoryCardFile erases from openFiles, which would invalidate the iterator of a loop
    // over that table, so the descriptors are collected first.
    std::vector<int32_t> closing;
    for (const auto& [fd, file] : state.openFiles)
        if (port < 0 || file.port == port) closing.push_back(fd);
    for (int32_t fd : closing) closeMemoryCardFile(state, fd);
}

// sceMcInit and sceMcEnd: every file closed, descriptors from 1, nothing recorded, both ports
// at their root.
void resetSession(MemoryCardState& state, bool formatPorts) {
    // Closing comes first: it commits changed files and empties the table, which lets numbering
    // start again from 1.
    closeCardFiles(state, -1);
    state.nextFd = 1;
    state.lastCmd = 0;
    state.lastResult = 0;
    state.resultPending = false;
    for (McPortState& port : state.ports) {
        port.currentDir = "/";
        // Only sceMcInit and resetMemoryCardState pass true here. After sceMcEnd an unformatted
        // port stays unformatted.
        if (formatPorts) port.formatted = true;
    }
}

// A folder that cannot be read counts as not empty, so ensureCardFolder does not mark a folder
// whose contents it could not see.
bool folderIsEmpty(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it == fs::directory_iterator();
}

// Removes everything in a card folder except the card's mark; errors are ignored.
void emptyCardFolder(const fs::path& folder) {
    std::error_code ec;
    // The entries are listed before any is removed, because changing a folder during iteration may
    // or may not show up in the iterator. The mark is left out so that the next format still
    // recognises the folder as the card's.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != kCardMarkName) entries.push_back(it->path());
    for (const fs::path& entry : entries) fs::remove_all(entry, ec);  // a link goes, not what it names
    syncFolder(folder);
}

// Format and unformat do the same work and differ in the command, the log text and the flag they
// leave. Both answer 0 even when an unmarked folder keeps its files; then only the current
// directory and the flag change, and a note is logged.
void formatPort(R5900Context* ctx, bool formatted) {
    std::string note;
    runPortRoutine(ctx, formatted ? kCmdFormat : kCmdUnformat, false, [&](MemoryCardState& state, int32_t port) {
        // Closing commits changed files, so it has to come before the emptying. A file left open
        // would be written back into the emptied card by a later close.
        closeCardFiles(state, port);
        ensureCardFolder(port);
        const fs::path folder = memoryCardFolder(port);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return kResultNoEntry;
        // Only a folder the card made is emptied: a memory-card root pointed at a general folder
        // keeps its files.
        if (isMarkedCardFolder(folder)) {
            emptyCardFolder(folder);
        } else {
            note = "[MC] " + std::string(formatted ? "Format" : "Unformat") + " port=" + std::to_string(port) +
                   ": " + folder.string() + " holds files the card did not make; they are kept";
        }
        state.ports[port].currentDir = "/";
        state.ports[port].formatted = formatted;
        return 0;
    });
    // The note is filled in inside the routine and logged only after it has returned.
    if (!note.empty()) ps2_stubs::stubLogLine(note);
}

}  // namespace

// Does what sceMcInit does to the state and also resets cvCursor, but does not create or sweep the
// port folders. Open files are still committed as they are closed.
void resetMemoryCardState() {
    MemoryCardState& state = memoryCardState();
    std::lock_guard lock(state.mutex);
    resetSession(state, true);
    state.cvCursor = 0;
}

// Keeps a single record: a result not yet taken by sceMcSync is overwritten by the next one. The
// caller must hold the mutex.
void recordResult(MemoryCardState& state, int32_t cmd, int32_t result) {
    state.lastCmd = cmd;
    state.lastResult = result;
    state.resultPending = true;
}

// Accepts ports 0 and 1 with slot 0 only. The range test comes first because it guards the index
// into state.ports. Callers that pass needFormatted as false get 0 for an unformatted card too.
int32_t checkPort(const MemoryCardState& state, int32_t port, int32_t slot, bool needFormatted) {
    if (port < 0 || port > 1 || slot != 0) return kResultNoEntry;
    if (needFormatted && !state.ports[port].formatted) return kResultUnformatted;
    return 0;
}

// Splits at either kind of slash and drops empty pieces, so "/A//B\" gives "A" and "B".
std::vector<std::string> splitMemoryCardPath(std::string_view text) {
    std::vector<std::string> elements;
    size_t start = 0;
    // The loop runs one step past the last character so that a final element with no slash after
    // it is also stored.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            if (i > start) elements.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return elements;
}

// Turns a guest name into an absolute card path with no trailing slash, and changes guestPath's
// backslashes on the way. From "/SAVE", "mc0:../DATA/./x" loses its prefix, ".." removes SAVE, "."
// is skipped, and the result is "/DATA/x".
std::string normalizeMemoryCardPath(std::string_view currentDir, std::string& guestPath) {
    std::replace(guestPath.begin(), guestPath.end(), '\\', '/');
    std::string_view path = guestPath;
    if (path.size() >= 4) {
        std::string prefix(path.substr(0, 4));
        for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The prefix is dropped in either case of letters and does not choose the port, which
        // callers pass separately.
        if (prefix == "mc0:" || prefix == "mc1:") path.remove_prefix(4);
    }
    // What is left after the prefix decides: "mc0:A" and a bare "mc0:" start from the current
    // directory, "mc0:/A" from the root.
    const bool relative = path.empty() || path.front() != '/';
    std::vector<std::string> elements;
    if (relative) elements = splitMemoryCardPath(currentDir);
    for (std::string& element : splitMemoryCardPath(path)) {
        if (element == "..") {
            // At the root ".." does nothing, so the path cannot climb out of the card.
            if (!elements.empty()) elements.pop_back();
        } else if (element != ".") {
            elements.push_back(std::move(element));
        }
    }
    std::string card;
    for (const std::string& element : elements) card += "/" + element;
    return card.empty() ? "/" : card;
}

// Builds the host path below the port's folder. An empty path means an element was refused, and
// callers must test for it before using the result. "/" gives the port's folder itself.
fs::path memoryCardHostPath(int32_t port, std::string_view cardPath) {
    fs::path host = memoryCardFolder(port);
    for (const std::string& element : splitMemoryCardPath(cardPath)) {
        if (element.find(':') != std::string::npos || element == "." || element == ".." || isCardOwnName(element))
            return {};
        host /= element;
    }
    // Normalizing the text gives a file one spelling, which matters because findOpenImage compares
    // host paths with ==.
    return host.lexically_normal();
}

// Links are followed, so a link to nothing counts as absent. The type none reports a failed lookup
// and counts as absent too.
bool hostPathExists(const fs::path& path) {
    std::error_code ec;
    const fs::file_type type = fs::status(path, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool isMarkedCardFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kCardMarkName, ec);
}

// Creates the port's folder if needed and marks it as the card's own. The mark goes only into a
// folder just created or found empty, and formatPort empties only marked folders, so a folder that
// already held files keeps them.
void ensureCardFolder(int32_t port) {
    const fs::path folder = memoryCardFolder(port);
    std::error_code ec;
    const bool created = fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return;
    // A path ending in a slash has no filename, and its parent_path is the folder itself:
    // "cards/mc0/" gives "cards/mc0". One more step up reaches "cards", which holds the new entry.
    if (created) syncFolder(folder.has_filename() ? folder.parent_path() : folder.parent_path().parent_path());
    if (isMarkedCardFolder(folder) || (!created && !folderIsEmpty(folder))) return;
    static constexpr char kMarkText[] =
        "This folder is a gvr memory card: formatting the card from the game empties it.\n";
    // The size leaves out the string's terminating zero, so the file holds text only.
    replaceFileDurably(folder / kCardMarkName, reinterpret_cast<const uint8_t*>(kMarkText),
                       sizeof kMarkText - 1);
}

std::string readGuestString(uint8_t* rdram, PS2Runtime* runtime, uint32_t address) {
    return ps2_stubs::readGuestCString(rdram, runtime, address, kGuestStringLimit);
}

}  // namespace memcard::detail

using namespace memcard::detail;

// Port 0 uses the configured root, else "mc0" under baseDir, else "mc0" under the working
// directory. Port 1 is derived from that root: "/data/mc0" gives "/data/mc1", "/data/cards" gives
// "/data/cards_slot1", and "/data/cards/", which has no last name, gives "/data/cards/mc1".
std::filesystem::path memoryCardFolder(int32_t port) {
    const HostPathConfig& config = hostPathConfig();
    fs::path root = config.mcRoot;
    if (root.empty()) {
        if (!config.baseDir.empty()) {
            root = config.baseDir / "mc0";
        } else {
            std::error_code ec;
            const fs::path cwd = fs::current_path(ec);
            root = ec ? fs::path("mc0") : cwd / "mc0";
        }
    }
    root = root.lexically_normal();
    if (port <= 0) return root;
    std::string name = root.filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "mc0") return (root.parent_path() / "mc1").lexically_normal();
    if (!name.empty())
        return (root.parent_path() / (root.filename().string() + "_slot" + std::to_string(port))).lexically_normal();
    return (root / "mc1").lexically_normal();
}

// Reads the old record and stores the new one under a single lock, so no other routine's result
// can slip in between and be lost.
McRecord exchangeMemoryCardRecord(const McRecord& replacement) {
    MemoryCardState& state = memoryCardState();
    std::lock_guard lock(state.mutex);
    const McRecord previous{state.lastCmd, state.lastResult, state.resultPending};
    state.lastCmd = replacement.cmd;
    state.lastResult = replacement.result;
    state.resultPending = replacement.pending;
    return previous;
}

// Copies everything under one lock, so the fields belong to the same moment. Files are sorted by
// descriptor to make the order independent of the table's.
McSnapshot snapshotMemoryCardState() {
    MemoryCardState& state = memoryCardState();
    McSnapshot snapshot;
    std::lock_guard lock(state.mutex);
    snapshot.nextFd = state.nextFd;
    snapshot.lastCmd = state.lastCmd;
    snapshot.lastResult = state.lastResult;
    snapshot.cvCursor = state.cvCursor;
    for (int32_t port = 0; port < 2; ++port)
        snapshot.ports[port] = {port, state.ports[port].currentDir, state.ports[port].formatted,
                                memoryCardFolder(port)};
    for (const auto& [fd, file] : state.openFiles) snapshot.openFiles.push_back({fd, file.port, file.image->hostPath});
    std::sort(snapshot.openFiles.begin(), snapshot.openFiles.end(),
              [](const McSnapshotFile& a, const McSnapshotFile& b) { return a.fd < b.fd; });
    return snapshot;
}

namespace ps2_stubs {

// The reset comes before the sweep because closing a changed file writes through a temporary file
// in these same folders. The folder work runs after the lock is released. No result is recorded,
// so a following sceMcSync answers -1.
void sceMcInit(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    MemoryCardState& state = memoryCardState();
    {
        std::lock_guard lock(state.mutex);
        resetSession(state, true);
    }
    for (int32_t port = 0; port < 2; ++port) {
        ensureCardFolder(port);
        removeStaleTempFiles(memoryCardFolder(port));
    }
    setReturnS32(ctx, 0);
}

// Closes files and resets the session, but unlike sceMcInit leaves the formatted flags and the
// port folders alone.
void sceMcEnd(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    MemoryCardState& state = memoryCardState();
    {
        std::lock_guard lock(state.mutex);
        resetSession(state, false);
    }
    setReturnS32(ctx, 0);
}

// A formatted port reports type 2, free 8192 and format 1 with result 0. An unformatted one
// reports 2, 0 and 0 with kResultUnformatted, and an invalid port or slot three zeros with
// kResultNoEntry. The free figure is fixed, not measured from the folder.
void sceMcGetInfo(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t port = argS32(ctx, reg::a0);
    const int32_t slot = argS32(ctx, reg::a1);
    int32_t type = 0, free = 0, format = 0, result = kResultNoEntry;
    MemoryCardState& state = memoryCardState();
    {
        std::lock_guard lock(state.mutex);
        if (checkPort(state, port, slot, false) == 0) {
            const bool formatted = state.ports[port].formatted;
            format = formatted ? 1 : 0;
            free = format * 8192;
            type = 2;
            result = formatted ? 0 : kResultUnformatted;
        }
        recordResult(state, kCmdGetInfo, result);
    }
    // The three values are stored during this call, not at sceMcSync, and a zero address skips its
    // value.
    const uint32_t targets[3] = {argU32(ctx, reg::a2), argU32(ctx, reg::a3), argU32(ctx, reg::t0)};
    const int32_t values[3] = {type, free, format};
    for (int i = 0; i < 3; ++i)
        if (targets[i] != 0) storeGuestWord(rdram, targets[i], static_cast<uint32_t>(values[i]));
    stubLogLine("[MC] GetInfo port=" + std::to_string(port) + " type=" + std::to_string(type) +
                " free=" + std::to_string(free) + " format=" + std::to_string(format) +
                " result=" + std::to_string(result));
    setReturnS32(ctx, 0);
}

void sceMcFormat(uint8_t*, R5900Context* ctx, PS2Runtime*) { formatPort(ctx, true); }
void sceMcUnformat(uint8_t*, R5900Context* ctx, PS2Runtime*) { formatPort(ctx, false); }

// Records 1024 for whatever port or name is asked; the game receives it through sceMcSync, as the
// return value is 0.
void sceMcGetEntSpace(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    MemoryCardState& state = memoryCardState();
    {
        std::lock_guard lock(state.mutex);
        recordResult(state, kCmdGetEntSpace, 1024);
    }
    setReturnS32(ctx, 0);
}

// Answers directly in the return value and records nothing, so a pending result stays available.
void sceMcGetSlotMax(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 1); }
void sceMcChangeThreadPriority(uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnS32(ctx, 0); }

// Hands over the recorded result once. It does not wait, since the routines finish their work
// before recording. With nothing pending it returns -1 and leaves the addresses in a1 and a2
// untouched; otherwise it stores command and result there and returns 1.
void sceMcSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    McRecord taken;
    {
        MemoryCardState& state = memoryCardState();
        std::lock_guard lock(state.mutex);
        taken = {state.lastCmd, state.lastResult, state.resultPending};
        // Cleared under the same lock as the read, so two threads cannot both take one result. The
        // command and result values stay for snapshotMemoryCardState.
        state.resultPending = false;
    }
    if (!taken.pending) {
        setReturnS32(ctx, -1);
        return;
    }
    stubLogLine("[MC] Sync cmd=" + std::to_string(taken.cmd) + " result=" + std::to_string(taken.result));
    if (const uint32_t a1 = argU32(ctx, reg::a1); a1 != 0) storeGuestWord(rdram, a1, static_cast<uint32_t>(taken.cmd));
    if (const uint32_t a2 = argU32(ctx, reg::a2); a2 != 0)
        storeGuestWord(rdram, a2, static_cast<uint32_t>(taken.result));
    setReturnS32(ctx, 1);
}

}  // namespace ps2_stubs
