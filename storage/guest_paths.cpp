// The guest-pointer rule, guest strings and the device-path rules.
#include "storage/guest_paths.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "stubs/stub_convention.h"

namespace {

// Window of an address: its host pointer and the bytes from it to the end of its region.
struct Window {
    uint8_t* base = nullptr;
    uint64_t size = 0;
};

// The stubs' guest-pointer rule, the one translation of guest addresses.
Window windowOf(uint8_t* rdram, uint32_t address) {
    const ps2_stubs::GuestPointer p = ps2_stubs::guestPointer(rdram, address);
    Window w;
    // The defaults, a null base and size 0, mark an address that does not translate.
    if (!p) return w;
    w.base = p.host;
    w.size = p.window;
    return w;
}

bool isDriveSpec(std::string_view text) {
    // The cast matters because std::isalpha is undefined for negative values, which bytes above
    // 0x7F become where char is signed.
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Compares the size with what remains of the window instead of adding it to the address, so a
// large size cannot wrap: 16 bytes with 15 left give null.
uint8_t* ps2RangeToHostPtr(uint8_t* rdram, uint32_t address, uint64_t size) {
    const Window w = windowOf(rdram, address);
    if (!w.base) return nullptr;
    if (size == 0) size = 1;
    if (size > w.size) return nullptr;
    return w.base;
}

uint64_t ps2BytesToWindowEnd(uint8_t* rdram, uint32_t address) {
    const Window w = windowOf(rdram, address);
    return w.base ? w.size : 0;
}

// On false because no terminator was met, out still holds the bytes read so far, so callers must
// go by the result and not by the text.
bool readGuestPathString(uint8_t* rdram, uint32_t address, size_t maxLength, std::string& out) {
    out.clear();
    const Window w = windowOf(rdram, address);
    if (!w.base) return false;
    for (uint64_t i = 0; i < w.size; ++i) {
        const char c = static_cast<char>(w.base[i]);
        // The terminator is tested before the length, and the length before the append. With
        // maxLength 4, "abcdef" gives "abcd" and true. If the window ends right after those four
        // bytes, the loop runs out first and the result is false.
        if (c == '\0') return true;
        if (out.size() == maxLength) return true;
        out.push_back(c);
    }
    return false;
}

// Settles the device first, then normalizes the rest. Each early return leaves relative empty,
// apart from the native path, which is kept whole.
ParsedGuestPath parseGuestPath(std::string_view path) {
    ParsedGuestPath parsed;
    if (path.empty()) return parsed;
    struct Prefix {
        std::string_view text;
        GuestPathKind kind;
        std::string_view device;
    };
    // Each text includes its colon, so "host:" cannot match the start of "host0:" and the order of
    // the rows does not matter.
    static constexpr Prefix kPrefixes[] = {
        {"host0:", GuestPathKind::Host, "host0"},      {"host:", GuestPathKind::Host, "host"},
        {"cdrom0:", GuestPathKind::Cdrom, "cdrom0"},   {"cdrom:", GuestPathKind::Cdrom, "cdrom"},
        {"mc0:", GuestPathKind::MemoryCard, "mc0"},    {"rom0:", GuestPathKind::Rom, "rom0"},
    };
    // Eight characters are enough, as the longest prefix, "cdrom0:", has seven. Only this copy is
    // lowered: device names match in either case, while the rest of the path keeps its own.
    const std::string lower = lowerAscii(path.substr(0, 8));
    size_t removed = 0;
    bool matched = false;
    for (const Prefix& prefix : kPrefixes) {
        if (std::string_view(lower).substr(0, prefix.text.size()) == prefix.text) {
            parsed.kind = prefix.kind;
            parsed.device = std::string(prefix.device);
            removed = prefix.text.size();
            matched = true;
            break;
        }
    }
    if (!matched) {
        // Needs the separator after the colon. "C:\dir" is native, but "C:dir" falls through to
        // the colon test below and stays Unknown.
        if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
            (path[2] == '\\' || path[2] == '/')) {
            parsed.kind = GuestPathKind::Native;
            parsed.device = "native";
            parsed.relative = std::string(path);
            return parsed;
        }
        // A colon left over at this point belongs to a device that is not in the table, for
        // example "mc1:/save".
        if (path.find(':') != std::string_view::npos) return parsed;
        parsed.kind = GuestPathKind::Cdrom;
        parsed.device = "cdrom0";
    }
    std::string rel(path.substr(removed));
    for (char& c : rel)
        if (c == '\\') c = '/';
    const size_t first = rel.find_first_not_of('/');
    // Nothing but separators, or nothing at all: the kind and device stay set, and the empty
    // relative part means the device's root.
    if (first == std::string::npos) return parsed;
    rel.erase(0, first);
    // Cuts only a last semicolon followed by digits up to the end: "DATA/A.BIN;1" becomes
    // "DATA/A.BIN", while "A.BIN;" and "A.BIN;1b" stay as they are.
    if (const size_t semi = rel.rfind(';'); semi != std::string::npos && semi + 1 < rel.size() &&
        rel.find_first_not_of("0123456789", semi + 1) == std::string::npos)
        rel.resize(semi);
    parsed.relative = std::move(rel);
    return parsed;
}

// For "cdrom0:\MODULES\SIO2MAN.IRX;1" the parser has already cut ";1", the last element is
// "SIO2MAN.IRX", and the key is "sio2man".
std::string moduleKeyFromParsedPath(const ParsedGuestPath& parsed) {
    if (parsed.kind == GuestPathKind::Unknown) return {};
    std::string rel = parsed.relative;
    // Needed for native paths, which the parser leaves with their backslashes.
    for (char& c : rel)
        if (c == '\\') c = '/';
    const size_t slash = rel.find_last_of('/');
    std::string key = lowerAscii(slash == std::string::npos ? rel : rel.substr(slash + 1));
    // The minimum of 5 keeps a name that is just ".irx" from turning into an empty key.
    if (key.size() >= 5 && key.compare(key.size() - 4, 4, ".irx") == 0) key.resize(key.size() - 4);
    return key;
}

std::string moduleKeyFromPath(std::string_view path) { return moduleKeyFromParsedPath(parseGuestPath(path)); }

// Walks the elements with a stack, where ".." removes the last one. clean is filled only at the
// end, so it is empty whenever the result is false.
bool confineRelativePath(std::string_view relative, std::string& clean) {
    clean.clear();
    std::string text(relative);
    for (char& c : text)
        if (c == '\\') c = '/';
    if (isDriveSpec(text)) return false;                              // C:...
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') return false;  // a share
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= lets a last empty element after a trailing '/' be looked at. The loop still ends,
    // because the final element sets start to the size plus 1.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "..") {
            // In "a/../../b" the first ".." removes "a" and the second finds the stack empty, so
            // the path is refused even though it goes down again afterwards.
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            // A colon is refused in later elements too, so "a/c:/x" does not pass although the
            // drive test above only sees the beginning.
            if (part.find(':') != std::string::npos) return false;
            parts.push_back(part);
        }
        start = end + 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) clean.push_back('/');
        clean += parts[i];
    }
    return true;
}

// Compares path elements, not characters, and does not follow symbolic links. Under the root
// "/data/disc", "/data/disc/a" gives "a" and passes, while "/data/discs" gives "../discs" and
// fails although its text starts with the root's.
bool hostPathUnderRoot(const std::string& path, const std::string& root) {
    if (root.empty() || path.empty()) return false;
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
    if (ec) return false;
    const std::filesystem::path r = std::filesystem::absolute(root, ec).lexically_normal();
    if (ec) return false;
    const std::filesystem::path rel = p.lexically_relative(r);
    // Empty means that no relative path exists between the two. Equal paths give "." and count as
    // under the root.
    if (rel.empty()) return false;
    const std::string first = rel.begin()->string();
    return first != "..";
}

// hostPath is cleared first and stays empty on false. Rom and Unknown have no host folder and end
// in the default case.
bool resolveGuestHostPath(std::string_view path, const GuestDeviceRoots& roots, std::string& hostPath) {
    hostPath.clear();
    const ParsedGuestPath parsed = parseGuestPath(path);
    const std::string* root = nullptr;
    switch (parsed.kind) {
    case GuestPathKind::Host: root = &roots.hostRoot; break;
    case GuestPathKind::Cdrom: root = &roots.cdromRoot; break;
    case GuestPathKind::MemoryCard: root = &roots.mcRoot; break;
    case GuestPathKind::Native: {
        // A host drive path is taken only when it lies under one of the configured roots.
        const std::string normal = std::filesystem::path(parsed.relative).lexically_normal().string();
        // The path was normalized before this test, so ".." elements are already resolved. An
        // empty root matches nothing, because hostPathUnderRoot refuses it.
        for (const std::string* r : {&roots.hostRoot, &roots.cdromRoot, &roots.mcRoot}) {
            if (hostPathUnderRoot(normal, *r)) {
                hostPath = normal;
                return true;
            }
        }
        return false;
    }
    default: return false;
    }
    // Without this check the joined path would be relative and would resolve against the process's
    // current directory.
    if (root->empty()) return false;
    std::string clean;
    if (!confineRelativePath(parsed.relative, clean)) return false;
    // The root itself (an empty relative part) is written with a trailing separator.
    const std::filesystem::path joined = std::filesystem::path(*root) / clean;
    hostPath = joined.lexically_normal().string();
    return true;
}
