/*
 * Keeps ROM files in a map in memory and serves them by name, folding names to one key form on
 * store and lookup alike. Profiles gather in a process-wide list behind a mutex. They reach a
 * table through installForExecutable, which resets it to the default version file, scores a copy
 * of the list against the executable and lays the winner's files on top. A profile must therefore
 * be registered before that call to count.
 */
#include "iop/rom_file_table.h"

#include <cctype>
#include <mutex>

namespace {

struct RomProfileRegistry {
    std::mutex mutex;
    std::vector<RomProfile> profiles;
};

RomProfileRegistry& registry() {
    static RomProfileRegistry r;
    return r;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

constexpr std::string_view kRomVersion = "0200AC20040614";

}  // namespace

std::string romFileKey(std::string_view name) {
    // The prefix goes first, then the separators, so "ROM0:\Dir\A.BIN" ends as "dir/a.bin".
    if (name.size() >= 5 && equalsNoCase(name.substr(0, 5), "rom0:")) name.remove_prefix(5);
    while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
    std::string key(name);
    for (char& c : key) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

void registerRomProfile(RomProfile profile) {
    RomProfileRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.profiles.push_back(std::move(profile));
}

RomFileTable::RomFileTable() {
    files.max_load_factor(1.0f);
    installDefaultFiles();
}

void RomFileTable::installDefaultFiles() {
    files[romFileKey("ROMVER")] = std::vector<uint8_t>(kRomVersion.begin(), kRomVersion.end());
}

bool RomFileTable::installForExecutable(const ExecutableIdentity& identity, std::string* error) {
    files.clear();
    installDefaultFiles();
    std::vector<RomProfile> profiles;
    {
        RomProfileRegistry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Copied under the lock so that scoring runs without it, and so that best and tie point
        // into a vector no registration can reallocate.
        profiles = r.profiles;
    }
    const RomProfile* best = nullptr;
    const RomProfile* tie = nullptr;
    int bestScore = -1;
    for (const RomProfile& p : profiles) {
        int score = 0;
        if (!p.executableName.empty()) {
            if (!equalsNoCase(p.executableName, identity.name)) continue;
            score = 1;
        }
        if (p.entryPoint != 0) {
            if (p.entryPoint != identity.entryPoint) continue;
            ++score;
        }
        if (p.crc32 != 0) {
            if (p.crc32 != identity.crc32) continue;
            ++score;
        }
        // Scores run from 0 for an all-wildcard profile to 3, so starting at -1 lets a wildcard
        // win when nothing stricter fits. Scores 1, 1, 2 leave no tie, because the 2 clears it.
        if (score > bestScore) {
            best = &p;
            bestScore = score;
            tie = nullptr;
        } else if (best && score == bestScore) {
            tie = &p;
        }
    }
    if (!best) return true;
    if (tie) {
        if (error)
            *error = "ambiguous ROM profiles '" + best->group + ":" + best->id + "' and '" + tie->group + ":" +
                     tie->id + "'";
        return false;
    }
    // Assigning by key lets a profile replace the default ROMVER.
    for (const auto& [name, contents] : best->files) files[romFileKey(name)] = contents;
    return true;
}

bool RomFileTable::readFile(std::string_view name, std::vector<uint8_t>& out) const {
    auto it = files.find(romFileKey(name));
    if (it == files.end()) {
        out.clear();
        return false;
    }
    out = it->second;
    return true;
}

bool RomFileTable::fileSize(std::string_view name, uint64_t& size) const {
    auto it = files.find(romFileKey(name));
    size = it == files.end() ? 0 : it->second.size();
    return it != files.end();
}
