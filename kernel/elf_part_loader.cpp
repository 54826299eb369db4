// SifLoadElfPart, sceSifLoadElfPart and sceSifLoadElf. Offsets and sizes from the file are
// worked in 64 bits and every segment must fit its target window, so a crafted file ends in
// the loader's failure line, never outside guest memory.
#include "kernel/elf_part_loader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "kernel/module_calls.h"
#include "kernel/sif_rpc.h"
#include "runtime/elf_format.h"
#include "runtime/elf_loader.h"
#include "runtime/engine_log.h"
#include "runtime/host_paths.h"
#include "runtime/ps2_runtime.h"
#include "storage/guest_files.h"
#include "storage/guest_paths.h"

namespace {

// Longest text guestString returns. A longer guest string is cut to its first 252 characters, not
// refused.
constexpr size_t kGuestStringLimit = 252;
constexpr uint32_t kHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kSectionHeaderSize = 40;
// Size of the register-info record. The gp value is its last word, at byte 20, so a header naming
// a smaller record is passed over.
constexpr uint32_t kRegInfoSize = 24;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtMipsRegInfo = 0x70000000;
constexpr uint32_t kShtMipsRegInfo = 0x70000006;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kEmMips = 8;
// Sizes of the two targets, 32 MB of main RAM and 16 KB of scratchpad. They are 64-bit so that
// offset plus size is compared without wrapping.
constexpr uint64_t kRamWindow = 0x2000000;
constexpr uint64_t kScratchpadWindow = 0x4000;

// Counts of log lines already printed, shared by all loads. They cap the output at 8 filter lines,
// 16 loaded lines and 16 failure lines.
uint32_t filterLines = 0;
uint32_t loadedLines = 0;
uint32_t failureLines = 0;

uint32_t le32(const uint8_t* p) { return elfLe32(p); }

using ElfHeader = ElfFileHeader;

// Copies a zero-terminated string out of guest RAM. Each byte's address is masked on its own, so a
// string that runs past 0x1FFFFFF goes on at address 0 instead of leaving the RAM array. A null
// rdram or address 0 gives an empty string.
std::string guestString(const uint8_t* rdram, uint32_t address) {
    std::string text;
    if (!rdram || address == 0) return text;
    for (uint32_t i = 0; i < kGuestStringLimit; ++i) {
        const char c = static_cast<char>(rdram[(address + i) & 0x1FFFFFFu]);
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

// Reads exactly size bytes at a file offset.
bool readAt(IPS2OpenFile& file, uint64_t offset, void* destination, uint64_t size) {
    // A larger offset would turn negative in the signed seek argument.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (file.seek(static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset)) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    // A read may return fewer bytes than asked, so it is repeated until size is reached. Zero or a
    // negative count before that is a failure, and the destination may then be partly filled.
    while (done < size) {
        const int64_t n = file.read(out + done, size - done);
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// Finds the gp value, first through the program headers and then through the section headers. gp
// is written only when true is returned. False covers both a missing record and a failed read, and
// the loader treats the two alike. phnum and phentsize must have been checked by the caller.
bool readElfRegInfoGp(IPS2OpenFile& file, const ElfHeader& header, uint32_t& gp) {
    uint8_t record[kRegInfoSize];
    for (uint32_t i = 0; i < header.phnum; ++i) {
        uint8_t ph[kProgramHeaderSize];
        if (!readAt(file, uint64_t{header.phoff} + uint64_t{i} * header.phentsize, ph, sizeof ph)) return false;
        if (le32(ph) == kPtMipsRegInfo && le32(ph + 16) >= kRegInfoSize) {
            if (!readAt(file, le32(ph + 4), record, sizeof record)) return false;
            gp = le32(record + 20);
            return true;
        }
    }
    // Section entries too small to hold the fields read below count as no sections at all, which
    // ends the search without a record.
    const uint32_t sections = header.shentsize < kSectionHeaderSize ? 0 : header.shnum;
    for (uint32_t i = 0; i < sections; ++i) {
        uint8_t sh[kSectionHeaderSize];
        if (!readAt(file, uint64_t{header.shoff} + uint64_t{i} * header.shentsize, sh, sizeof sh)) return false;
        if (le32(sh + 4) == kShtMipsRegInfo && le32(sh + 20) >= kRegInfoSize) {
            if (!readAt(file, le32(sh + 16), record, sizeof record)) return false;
            gp = le32(record + 20);
            return true;
        }
    }
    return false;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Uses the error_code form, so an unreadable current directory yields the fallback instead of an
// exception.
std::string currentDirectoryOr(const std::string& fallback) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? fallback : cwd.string();
}

// Folder for a device: its own configured root, else the base folder, else the current directory,
// else ".".
std::string deviceBase(const std::filesystem::path& root) {
    if (!root.empty()) return root.string();
    if (!hostPathConfig().baseDir.empty()) return hostPathConfig().baseDir.string();
    return currentDirectoryOr(".");
}

std::string hex(uint32_t value) {
    // Eight digits and the terminator fit; callers add the 0x themselves.
    char text[12];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

std::string joinHostPath(const std::string& base, std::string_view relative) {
    std::string clean;
    // The path is normalised before it is confined, so the check sees the same form that is
    // joined. An empty clean path is not an error and yields base itself.
    if (!confineRelativePath(normaliseGuestModulePath(relative), clean)) return {};
    std::filesystem::path p(base);
    if (!clean.empty()) p /= clean;
    return p.lexically_normal().string();
}

std::string resolveElfHostPath(std::string_view guestPath) {
    if (guestPath.empty()) return {};
    const ParsedGuestPath parsed = parseGuestPath(guestPath);
    const HostPathConfig& config = hostPathConfig();
    switch (parsed.kind) {
    case GuestPathKind::Host: return joinHostPath(deviceBase(config.hostRoot), parsed.relative);
    case GuestPathKind::Cdrom: return joinHostPath(deviceBase(config.cdromRoot), parsed.relative);
    case GuestPathKind::Mc0: {
        // Unlike host and cdrom, the fallback here is a subfolder: without mcRoot it is mc0 under
        // the base folder, or mc0 under the current directory.
        std::string base = config.mcRoot.string();
        if (base.empty()) {
            base = !config.baseDir.empty() ? (config.baseDir / "mc0").string()
                                           : (std::filesystem::path(currentDirectoryOr("")) / "mc0").string();
        }
        return joinHostPath(base, parsed.relative);
    }
    case GuestPathKind::Native: {
        // A host drive path is taken only when it lies under one of the configured folders.
        const std::string normal = std::filesystem::path(parsed.relative).lexically_normal().string();
        // The path was normalised first so that ".." steps are resolved before the comparison; the
        // normalised form is also what is returned.
        for (const std::filesystem::path* root : {&config.hostRoot, &config.cdromRoot, &config.mcRoot, &config.baseDir})
            if (hostPathUnderRoot(normal, root->string())) return normal;
        return {};
    }
    default: return {};
    }
}

// Loads in three stages: pick and open the file, check and place its segments, then report. Paths
// that cannot be resolved return -1 before the file stage and print no failure line.
int32_t loadGuestElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pathAddress,
                         const std::string& sectionName, uint32_t dataAddress) {
    if (!rdram || !ctx) return -1;
    const std::string path = guestString(rdram, pathAddress);
    if (path.empty()) return -1;

    // cdrom paths are read from the disc image when one is configured, else from the cdrom folder.
    std::unique_ptr<IPS2OpenFile> file;
    std::string host;
    const ParsedGuestPath parsed = parseGuestPath(path);
    const std::string image = configuredDiscImage();
    if (parsed.kind == GuestPathKind::Cdrom && !image.empty()) {
        std::string clean;
        if (!confineRelativePath(normaliseGuestModulePath(parsed.relative), clean) || clean.empty()) return -1;
        // Only a label for the failure line; the disc file itself is opened from image and clean.
        host = image + ":/" + clean;
        file = openDiscFile(image, clean);
    } else {
        host = resolveElfHostPath(path);
        if (host.empty()) return -1;
        file = HostOpenFile::open(host, guest_open_flags::kRead);
    }

    const char* reason = nullptr;
    uint32_t epc = 0;
    uint32_t gp = 0;
    // The lambda gives the checks one common exit: each failure sets reason and returns, and a
    // null reason afterwards means success. epc and gp are set only at its very end.
    [&] {
        if (!file) {
            reason = "failed to open ELF";
            return;
        }
        uint8_t raw[kHeaderSize];
        if (!readAt(*file, 0, raw, sizeof raw)) {
            reason = "failed to read ELF header";
            return;
        }
        const ElfHeader header = parseElfFileHeader(raw);
        // The literal is split because "\x7FELF" would take the E as another hex digit of the
        // escape.
        if (std::memcmp(raw, "\x7F" "ELF", 4) != 0 || header.type != kEtExec || header.machine != kEmMips) {
            reason = "not a MIPS executable ELF";
            return;
        }
        // The section name never changes what is loaded; it only causes this notice. "ALL" in any
        // letter case, or an empty name, causes none.
        if (!sectionName.empty() && lower(sectionName) != "all" && filterLines < 8) {
            ++filterLines;
            const std::string line = "[SifLoadElfPart] section filter \"" + sectionName +
                                     "\" requested; loading PT_LOAD segments only.\n";
            std::fputs(line.c_str(), stdout);
            engineLogAppend(line);
        }
        if (header.phnum == 0) {
            reason = "ELF has no loadable segments";
            return;
        }
        // Larger entries are accepted: phentsize is the step between entries, while only the first
        // 32 bytes of each are read. With phoff 52 and phentsize 32, entry 2 is read at 52 + 2 *
        // 32 = 116.
        if (header.phentsize < kProgramHeaderSize) {
            reason = "unsupported ELF program-header entry size";
            return;
        }
        if (header.phnum > kMaxElfProgramHeaders) {
            reason = "too many ELF program headers";
            return;
        }
        bool loaded = false;
        // Bytes placed or zero-filled in each memory, so repeated headers cannot place more
        // than the memory holds.
        uint64_t placedInRam = 0, placedInScratchpad = 0;
        for (uint32_t i = 0; i < header.phnum; ++i) {
            uint8_t ph[kProgramHeaderSize];
            if (!readAt(*file, uint64_t{header.phoff} + uint64_t{i} * header.phentsize, ph, sizeof ph)) {
                reason = "failed to read ELF program headers";
                return;
            }
            const uint32_t type = le32(ph);
            const uint32_t offset = le32(ph + 4);
            const uint32_t vaddr = le32(ph + 8);
            const uint64_t filesz = le32(ph + 16);
            const uint64_t memsz = le32(ph + 20);
            // Skipped headers do not set loaded, so a file holding nothing else still fails after
            // the loop.
            if (type != kPtLoad || memsz == 0) continue;
            // Keeps memsz - filesz, the length of the zero fill below, from wrapping to a huge
            // value.
            if (filesz > memsz) {
                reason = "ELF segment filesz > memsz";
                return;
            }
            uint8_t* target = nullptr;
            uint64_t off = 0;
            // The scratchpad and its 0xF0000000 mirror, placed as the game loader places them.
            const bool scratch = runtime && isScratchpadAddress(vaddr);
            if (scratch) {
                off = runtime->memory.translateAddress(vaddr);
                // A segment at scratchpad offset 0x3F00 with memsz 0x200 would end at 0x4100,
                // beyond 0x4000, and is refused.
                if (off + memsz > kScratchpadWindow) {
                    reason = "ELF scratchpad segment out of range";
                    return;
                }
                target = runtime->memory.getScratchpad();
                if (!target) {
                    reason = "failed to read ELF segment payload";
                    return;
                }
            } else {
                try {
                    // Without a runtime the address is simply masked into 32 MB, so 0x80100000
                    // becomes 0x100000.
                    off = runtime ? runtime->memory.translateAddress(vaddr) : (vaddr & 0x1FFFFFFu);
                } catch (const std::exception&) {
                    off = UINT64_MAX;  // a TLB-mapped address without an entry: no RAM place
                }
                // The marker must be tested before the sum, since UINT64_MAX + memsz wraps to
                // memsz - 1 and could pass as a small end offset.
                if (off == UINT64_MAX || off + memsz > kRamWindow) {
                    reason = "ELF RDRAM segment out of range";
                    return;
                }
                target = rdram;
            }
            // A reference, so the addition and the test below act on the total of the memory being
            // filled. Three segments of 0x1000000 bytes at one RAM address each fit alone, but the
            // third brings the total to 0x3000000 and fails.
            uint64_t& placed = scratch ? placedInScratchpad : placedInRam;
            placed += memsz;
            if (placed > (scratch ? kScratchpadWindow : kRamWindow)) {
                reason = "ELF segments place more bytes than guest memory holds";
                return;
            }
            // A segment with no file bytes needs no read and is only zero-filled.
            if (filesz != 0 && !readAt(*file, offset, target + off, filesz)) {
                reason = "failed to read ELF segment payload";
                return;
            }
            // Clears the part that has no bytes in the file. With filesz 0x100 and memsz 0x180,
            // the 0x80 bytes from off + 0x100 become zero.
            std::memset(target + off + filesz, 0, static_cast<size_t>(memsz - filesz));
            loaded = true;
        }
        if (!loaded) {
            reason = "ELF has no loadable segments";
            return;
        }
        epc = header.entry;
        uint32_t g = 0;
        // A missing record or a recorded gp of 0 falls back to the gp the caller is running with.
        gp = readElfRegInfoGp(*file, header, g) && g != 0 ? g : ctx->gpr[reg::gp].w[0];
    }();
    file.reset();

    if (reason) {
        if (failureLines < 16) {
            ++failureLines;
            std::fprintf(stderr, "[SifLoadElfPart] failed path=\"%s\" host=\"%s\" reason=%s\n", path.c_str(),
                         host.c_str(), reason);
        }
        return -1;
    }
    // Address 0 means the caller wants no data block. Otherwise four words are written: entry, gp,
    // the caller's current sp and 0. This comes after the load, so a bad address returns -1 with
    // the segments already in place.
    if (dataAddress != 0) {
        uint8_t* data = ps2RangeToHostPtr(rdram, dataAddress, 16);
        if (!data) return -1;
        const uint32_t words[4] = {epc, gp, ctx->gpr[reg::sp].w[0], 0};
        std::memcpy(data, words, sizeof words);
    }
    if (loadedLines < 16) {
        ++loadedLines;
        const std::string line = "[SifLoadElfPart] loaded \"" + path + "\" epc=0x" + hex(epc) + " gp=0x" + hex(gp) + "\n";
        std::fputs(line.c_str(), stdout);
        engineLogAppend(line);
    }
    return 0;
}

void resetElfPartLinesForTests() {
    filterLines = 0;
    loadedLines = 0;
    failureLines = 0;
}

namespace ps2_syscalls {

void SifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    std::string section;
    // A null or empty section name becomes "all", which keeps the filter notice quiet.
    if (sif_rpc::argument(ctx, reg::a1) != 0 && rdram) section = guestString(rdram, sif_rpc::argument(ctx, reg::a1));
    if (section.empty()) section = "all";
    sif_rpc::setResult(ctx, loadGuestElfPart(rdram, ctx, runtime, sif_rpc::argument(ctx, reg::a0), section,
                                             sif_rpc::argument(ctx, reg::a2)));
}

void sceSifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifLoadElfPart(rdram, ctx, runtime); }

// Takes no section name, so the data block address is in a1 here, where SifLoadElfPart has it in
// a2.
void sceSifLoadElf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sif_rpc::setResult(ctx, loadGuestElfPart(rdram, ctx, runtime, sif_rpc::argument(ctx, reg::a0), "all",
                                             sif_rpc::argument(ctx, reg::a1)));
}

}  // namespace ps2_syscalls
