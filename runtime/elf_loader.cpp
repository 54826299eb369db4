/*
 * Checks an ELF32 MIPS executable, places its loadable segments in guest RAM or the scratchpad,
 * and prepares the runtime to start it. Executable segments are also registered as code regions,
 * and the highest RAM byte loaded decides the heap and stack-area limits. Only then come the ROM
 * files, the IOP reset and the game overrides, which depend on the file's identity. A rejected
 * file ends the sequence at once: a short reason is kept for elfLoadFailureReason, a longer
 * message is printed, and what was already placed in guest memory stays there.
 */
#include "runtime/elf_loader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "iop/iop_facade.h"
#include "kernel/game_overrides.h"
#include "runtime/elf_format.h"
#include "runtime/engine_log.h"
#include "runtime/host_paths.h"
#include "runtime/ps2_runtime.h"
#include "runtime/host_ram_write.h"

namespace {

namespace elf {
inline constexpr uint32_t kMagic = 0x464C457F;  // 0x7F 'E' 'L' 'F'
inline constexpr uint64_t kHeaderSize = 52;
inline constexpr uint64_t kProgramHeaderSize = 32;
inline constexpr uint32_t kPtLoad = 1;
inline constexpr uint32_t kPfExecute = 1;
inline constexpr uint16_t kTypeExecutable = 2;
inline constexpr uint16_t kMachineMips = 8;
}  // namespace elf

// Upper end of the heap and lowest start of the stack area, so the two cannot overlap. Up to
// kStackAreaTop this leaves 1 MiB for the stack area.
inline constexpr uint32_t kHeapCeiling = 0x1F00000;
inline constexpr uint32_t kStackAreaTop = 0x2000000;

uint16_t le16(const uint8_t* p) { return elfLe16(p); }
uint32_t le32(const uint8_t* p) { return elfLe32(p); }

const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Reflected CRC-32, one bit a step from the low end. For i = 128, seven shifts bring
            // the bit down to 1 and the eighth step yields 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// The reason of the last failed load, for the start-up error line.
std::string& lastFailureReason() {
    static std::string reason;
    return reason;
}

// Prints the detailed message and keeps the short reason; answers false.
bool fail(const std::string& reason, const std::string& message) {
    lastFailureReason() = reason;
    std::cerr << message << std::endl;
    return false;
}

std::string hex(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// Why a game file does not open: missing, a folder, or what the system says.
std::string openFailure(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw, so a path whose status cannot be read falls through to
    // the general answer.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return "il file non esiste";
    if (status.type() == std::filesystem::file_type::directory) return "e' una cartella, non un file";
    return "il file non si apre";
}

std::string outsideGuestMemory(const std::string& index, uint32_t vaddr) {
    return "il segmento " + index + " (0x" + hex(vaddr) + ") cade fuori dalla memoria del guest";
}

std::string fileName(const std::string& path) {
    // Both separators are accepted; a path without one is already a bare name.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Prints a line on standard output and keeps it in the engine log as one entry.
void logLine(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    engineLogAppend(text);
}

}  // namespace

// On failure crc is left untouched. An empty file succeeds with 0, the complement of the all-ones
// start value.
bool computeFileCrc32(const std::string& path, uint32_t& crc) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const auto& table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    std::vector<char> block(16 * 1024);
    while (true) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last, short block sets both the end and the fail state of the stream. Its bytes are
        // therefore taken by gcount before any test, and the end is tested before the error.
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i)
            c = table[(c ^ static_cast<uint8_t>(block[static_cast<size_t>(i)])) & 0xFF] ^ (c >> 8);
        if (in.eof()) break;
        if (!in) return false;  // a read error, not the end of the file
    }
    crc = ~c;
    return true;
}

// Empty after a successful load, because loadGameExecutable clears the reason at its start.
std::string elfLoadFailureReason() { return lastFailureReason(); }

bool loadGameExecutable(PS2Runtime& runtime, const std::string& path) {
    lastFailureReason().clear();
    configureHostPathsForExecutable(path);

    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(openFailure(path), "Failed to open ELF file: " + path);
    in.seekg(0, std::ios::end);
    // tellg answers -1 on failure; taken as size 0, that makes the checks below refuse the file.
    const std::streamoff endPos = in.tellg();
    // Every bound below is computed in 64 bits against this size, so no 32-bit field of the
    // file can wrap a test around.
    const uint64_t fileSize = endPos < 0 ? 0 : static_cast<uint64_t>(endPos);
    // On Linux a folder can be opened as a stream, so the successful open above does not prove
    // that this is a file.
    if (std::filesystem::is_directory(path))
        return fail("e' una cartella, non un file",
                    fileSize < elf::kHeaderSize ? "ELF file is too small: " + path
                                                : "Failed to read ELF header from: " + path);

    // The magic is tested before the size: a short file that is not an ELF at all (a text, an
    // empty file) is "not an ELF", and only one that starts as an ELF can be a truncated one.
    uint8_t header[elf::kHeaderSize] = {};
    // Asking for no more than the file holds keeps a short file from failing the read. A 10-byte
    // file thus reaches the magic test, and the size test after it if the magic matches.
    const uint64_t headerBytes = std::min<uint64_t>(fileSize, elf::kHeaderSize);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header), static_cast<std::streamsize>(headerBytes)))
        return fail("il file e' tagliato", "Failed to read ELF header from: " + path);
    if (headerBytes < 4 || le32(header) != elf::kMagic) return fail("non e' un file ELF", "Invalid ELF magic number");
    if (fileSize < elf::kHeaderSize)
        return fail("il file e' tagliato (piu' corto di un'intestazione ELF)", "ELF file is too small: " + path);

    if (header[4] != 1 || header[5] != 1)
        return fail("non e' un ELF MIPS a 32 bit little-endian",
                    "Unsupported ELF format (expected 32-bit little-endian).");
    if (le16(header + 18) != elf::kMachineMips)
        return fail("non e' un ELF MIPS (macchina " + std::to_string(le16(header + 18)) + ")",
                    "Not a MIPS executable ELF file");
    if (le16(header + 16) != elf::kTypeExecutable)
        return fail("non e' un eseguibile (tipo ELF " + std::to_string(le16(header + 16)) + ")",
                    "Not a MIPS executable ELF file");
    const uint32_t entry = le32(header + 24);
    const uint64_t tableOffset = le32(header + 28);
    const uint64_t entrySize = le16(header + 42);
    const uint64_t count = le16(header + 44);
    // The file's own entry size is the stride through the table. Larger entries are accepted and
    // their first 32 bytes read; smaller ones would make neighbouring headers overlap.
    if (count != 0 && entrySize < elf::kProgramHeaderSize)
        return fail("tabella dei segmenti non valida",
                    "Unsupported ELF program-header entry size: " + std::to_string(entrySize));
    // With the table at offset 52 and 3 entries of 32 bytes, the file must hold at least 148
    // bytes.
    if (tableOffset + entrySize * count > fileSize)
        return fail("il file e' tagliato (tabella dei segmenti)", "ELF program-header table is out of range.");
    if (count > kMaxElfProgramHeaders)
        return fail("tabella dei segmenti non valida", "ELF has too many program headers: " + std::to_string(count));

    runtime.mainContext.pc = entry;
    runtime.lastGuestPc = entry;
    if (count == 0) return fail("nessun segmento da caricare", "ELF contains no loadable PT_LOAD segments.");

    PS2Memory& memory = runtime.memory;
    // Floor for the heap: an image that lies lower, or in the scratchpad alone, still gives a heap
    // base of 0x101000 after the page added below.
    uint64_t heapCandidate = 0x100000;
    bool loaded = false;
    // Bytes placed or zero-filled so far in each memory: a file may not place more than the memory
    // it lands in holds, however many headers it repeats.
    uint64_t placedInRam = 0, placedInScratchpad = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i);
        const uint64_t position = tableOffset + entrySize * i;
        if (position + elf::kProgramHeaderSize > fileSize)
            return fail("il file e' tagliato (tabella dei segmenti)",
                        "ELF program header " + index + " is out of range.");
        uint8_t ph[elf::kProgramHeaderSize];
        in.seekg(static_cast<std::streamoff>(position));
        if (!in.read(reinterpret_cast<char*>(ph), sizeof ph))
            return fail("il file e' tagliato (tabella dei segmenti)", "Failed to read ELF program header " + index);

        const uint32_t type = le32(ph);
        const uint64_t offset = le32(ph + 4);
        const uint32_t vaddr = le32(ph + 8);
        const uint64_t filesz = le32(ph + 16);
        const uint64_t memsz = le32(ph + 20);
        const uint32_t flags = le32(ph + 24);
        // Skipped entries do not set loaded, so a table made up of them alone is refused after the
        // loop.
        if (type != elf::kPtLoad || memsz == 0) continue;
        // Without this test the length of the zero fill, memsz - filesz, would wrap to a huge
        // value.
        if (filesz > memsz)
            return fail("segmento " + index + " non valido", "ELF segment " + index + " has filesz > memsz.");
        if (offset + filesz > fileSize)
            return fail("il file e' tagliato (segmento " + index + ")",
                        "ELF segment " + index + " exceeds file bounds.");

        uint64_t physical = 0;
        try {
            // From here on the bounds are tested on the translated offset, since different virtual
            // addresses can name the same memory.
            physical = memory.translateAddress(vaddr);
        } catch (const std::exception& e) {
            return fail(outsideGuestMemory(index, vaddr),
                        "Failed to translate ELF segment " + index + " virtual address 0x" + hex(vaddr) + ": " + e.what());
        }
        // The scratchpad's 0xF0000000 mirror counts too: translation gives an offset into the
        // scratchpad for it, which must not land in guest RAM.
        const bool scratch = isScratchpadAddress(vaddr);
        const uint64_t limit = scratch ? kScratchpadSize : kRdramSize;
        if (physical + memsz > limit)
            return fail(outsideGuestMemory(index, vaddr),
                        "ELF segment " + index + " exceeds " + (scratch ? "scratchpad" : "RDRAM") +
                            " bounds (vaddr=0x" + hex(vaddr) + " memsz=0x" + hex(memsz) + ").");
        uint64_t& placed = scratch ? placedInScratchpad : placedInRam;
        placed += memsz;
        if (placed > limit)
            return fail(outsideGuestMemory(index, vaddr), "ELF segments place more than 0x" + hex(limit) +
                                                              " bytes into " + (scratch ? "the scratchpad." : "RDRAM."));
        uint8_t* base = scratch ? memory.getScratchpad() : memory.getRDRAM();
        if (base == nullptr)
            return fail(outsideGuestMemory(index, vaddr),
                        "ELF segment " + index + " has no destination memory backing.");
        uint8_t* destination = base + physical;
        if (filesz != 0) {
            in.seekg(static_cast<std::streamoff>(offset));
            // The object lives to the end of this block and so spans the read; as an unnamed
            // temporary it would be gone before the read began.
            const HostRamWrite kernelWrite(destination, static_cast<size_t>(filesz));
            if (!in.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(filesz)))
                return fail("il file e' tagliato (segmento " + index + ")",
                            "Failed to read ELF segment " + index + " payload.");
        }
        // Clears the part of the segment that has no bytes in the file: filesz 0x300 and memsz
        // 0x500 zero 0x200 bytes from offset 0x300. Equal sizes clear nothing.
        std::memset(destination + filesz, 0, static_cast<size_t>(memsz - filesz));

        std::ostringstream line;
        line << "Loading segment: 0x" << std::hex << vaddr << " - 0x" << (vaddr + memsz)
             << " (filesz: 0x" << filesz << ", memsz: 0x" << memsz << ")\n";
        logLine(line.str());

        // A scratchpad offset belongs to another memory and must not move the heap.
        if (!scratch) heapCandidate = std::max(heapCandidate, physical + memsz);
        // The region covers the bytes that came from the file, not the zeroed tail. The 64-bit sum
        // keeps the end from wrapping in the cast, and the virtual address is registered because
        // isCodeAddress compares untranslated addresses.
        if ((flags & elf::kPfExecute) != 0 && vaddr + filesz <= 0xFFFFFFFFull)
            memory.registerCodeRegion(vaddr, static_cast<uint32_t>(vaddr + filesz));
        loaded = true;
    }
    if (!loaded) return fail("nessun segmento da caricare", "ELF contains no loadable PT_LOAD segments.");

    // Heap and stack-area defaults: one page above the loaded image, 16-byte aligned.
    const uint32_t top =
        static_cast<uint32_t>((std::min<uint64_t>(heapCandidate, 0x1FFF000) + 4096 + 15) & ~uint64_t{15});
    {
        std::lock_guard<std::mutex> lock(runtime.heapMutex);
        // A heap already in use keeps its limits.
        if (!runtime.heapReady) {
            // An image ending at 0x345678 gives a base of 0x346680. One that ends within the last
            // page below the ceiling, or above it, gives base equal to end, an empty heap.
            const uint32_t base = std::min(top, kHeapCeiling);
            runtime.heapBase = runtime.heapHighWater = runtime.heapRequestedBase = base;
            runtime.heapEnd = kHeapCeiling;
        }
    }
    {
        std::lock_guard<std::mutex> lock(runtime.stackMutex);
        // An image that stays clear of the ceiling leaves the area at its full size. A higher one
        // pushes the low end up, at most to kStackAreaTop, because the image end was capped at
        // 0x1FFF000 before the page was added.
        runtime.stackAreaLow = std::clamp(top, kHeapCeiling, kStackAreaTop);
        runtime.stackAreaTop = kStackAreaTop;
    }

    uint32_t crc = 0;
    const bool crcValid = computeFileCrc32(path, crc);
    // A failed checksum does not stop the load. The ROM profile then sees a CRC of 0, while the
    // overrides also get crcValid and can tell this from a real 0.
    if (!crcValid) {
        std::cerr << "[vexaIOP] failed to compute ELF CRC32 for '" << path << "'" << std::endl;
        crc = 0;
    }
    std::string error;
    if (!runtime.romFiles.installForExecutable(ExecutableIdentity{fileName(path), entry, crc}, &error))
        return fail("profilo ROM0 non configurato: " + error, "[ROM0] failed to configure profile: " + error);
    if (runtime.iop) runtime.iop->reset();
    applyGameOverrides(&runtime, path, entry, crc, crcValid);

    std::ostringstream done;
    done << "ELF file loaded successfully. Entry point: 0x" << std::hex << entry;
    logLine(done.str());
    return true;
}
