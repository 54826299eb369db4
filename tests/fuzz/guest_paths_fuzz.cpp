// Guest paths and their confinement, with an oracle: every host path a guest path resolves to
// lies under the root of its device (or, for a host drive path, under one of the roots).
#include <cstdlib>
#include <string>

#include "storage/guest_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const GuestDeviceRoots roots{"/gvr-fuzz/host", "/gvr-fuzz/cd", "/gvr-fuzz/mc0"};
    const std::string path(reinterpret_cast<const char*>(data), size);
    const ParsedGuestPath parsed = parseGuestPath(path);
    std::string clean;
    if (confineRelativePath(parsed.relative, clean) && clean.find("..") != std::string::npos) {
        // A confined path may keep ".." only inside a name such as "a..b".
        for (size_t at = clean.find(".."); at != std::string::npos; at = clean.find("..", at + 1)) {
            const bool startsName = at == 0 || clean[at - 1] == '/';
            const bool endsName = at + 2 == clean.size() || clean[at + 2] == '/';
            if (startsName && endsName) std::abort();
        }
    }
    std::string host;
    if (!resolveGuestHostPath(path, roots, host)) return 0;
    const bool underRoot = hostPathUnderRoot(host, roots.hostRoot) || hostPathUnderRoot(host, roots.cdromRoot) ||
                           hostPathUnderRoot(host, roots.mcRoot);
    if (!underRoot) std::abort();
    return 0;
}
