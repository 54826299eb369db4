// The host adapter: scratch blocks, its EE binding guard, EE memory reads, host files and the
// IOP log.
#include "iop/iop_host_adapter.h"

#include <cstring>
#include <filesystem>

#include "kernel/sif_commands.h"
#include "kernel/sif_rpc.h"
#include "runtime/function_table.h"
#include "runtime/host_paths.h"
#include "runtime/ps2_runtime.h"
#include "storage/guest_files.h"
#include "storage/guest_paths.h"
#include "storage/memcard.h"

// Answers the IOP side's requests by passing them to the EE runtime, the SIF and memory-card code
// and the host's file system. EE memory calls go through memoryBase, so a live IopHostEeGuard
// decides which guest RAM they reach. The guard holds eeLock_ for its whole life and swaps the
// binding, while the separate fileLock_ covers the table of open host files. A file handle comes
// from openHostFile, serves size queries and reads, and ends with closeHostFile or with the
// adapter.
uint32_t PS2IopHostAdapter::allocScratchBlock(int32_t kind) {
    return sif_rpc::allocScratchBlock(memoryBase(), static_cast<uint32_t>(kind));
}

int32_t PS2IopHostAdapter::callMemoryCard(uint32_t index, const std::array<uint32_t, 5>& args) {
    using Handler = void (*)(uint8_t*, R5900Context*, PS2Runtime*);
    // The position in this table is the operation number, 0 to 14, so an entry inserted in the
    // middle would renumber the calls after it.
    static constexpr Handler kCardServer[] = {
        ps2_stubs::sceMcInit, ps2_stubs::sceMcGetInfo, ps2_stubs::sceMcOpen, ps2_stubs::sceMcClose,
        ps2_stubs::sceMcSeek, ps2_stubs::sceMcRead, ps2_stubs::sceMcWrite, ps2_stubs::sceMcFlush,
        ps2_stubs::sceMcChdir, ps2_stubs::sceMcGetDir, ps2_stubs::sceMcSetFileInfo, ps2_stubs::sceMcDelete,
        ps2_stubs::sceMcFormat, ps2_stubs::sceMcUnformat, ps2_stubs::sceMcMkdir,
    };
    // With 15 entries, index 15 and above stop here. memoryCardCall refuses those numbers earlier
    // with -1, so -4 reaches only direct callers.
    if (index >= std::size(kCardServer)) return -4;
    // A zeroed context of its own keeps the routine from changing the registers of the game's
    // thread.
    R5900Context ctx{};
    // Each argument sign-extended into the low 64 bits, as the game's own call leaves it.
    for (size_t i = 0; i < args.size(); ++i) ctx.gpr[reg::a0 + i].sd[0] = static_cast<int32_t>(args[i]);
    // Takes the game's pending record out and leaves an empty one for the routine to fill. The
    // second exchange puts the game's record back and yields the routine's, so both must enclose
    // the call.
    const McRecord games = exchangeMemoryCardRecord({});
    kCardServer[index](runtime_ ? runtime_->memory.getRDRAM() : nullptr, &ctx, runtime_);
    return exchangeMemoryCardRecord(games).result;
}

// The lock comes first because the binding and the serial counter are shared. The mutex is
// recursive, so one thread may nest guards: the outer gets serial 1, the inner 2, and once the
// inner ends serial 1 is current again, while the next guard gets 3.
IopHostEeGuard::IopHostEeGuard(PS2IopHostAdapter& adapter, R5900Context* context, uint8_t* rdram)
    : adapter_(adapter) {
    adapter_.eeLock_.lock();
    saved_ = adapter_.binding_;
    adapter_.binding_ = IopEeBinding{context, rdram, adapter_.nextSerial_++};
}

// Restores the binding before unlocking, so another thread cannot take the lock and save a binding
// that is about to vanish. Nested guards must end in reverse order.
IopHostEeGuard::~IopHostEeGuard() {
    adapter_.binding_ = saved_;
    adapter_.eeLock_.unlock();
}

PS2IopHostAdapter::~PS2IopHostAdapter() {
    std::lock_guard<std::mutex> lock(fileLock_);
    // Closes the streams whose handles were never given back.
    for (auto& entry : files_)
        if (entry.second.stream) std::fclose(entry.second.stream);
    files_.clear();
}

uint8_t* PS2IopHostAdapter::memoryBase() const {
    if (binding_.rdram) return binding_.rdram;
    return runtime_ ? runtime_->memory.getRDRAM() : nullptr;
}

// The range is translated before anything is copied, so a failed call leaves the destination
// untouched. A null destination is accepted for size 0, but the address must still translate.
bool PS2IopHostAdapter::readGuest(uint32_t eeAddress, void* destination, uint64_t size) {
    if (destination == nullptr && size > 0) return false;
    uint8_t* base = memoryBase();
    if (!base) return false;
    const uint8_t* source = ps2RangeToHostPtr(base, eeAddress, size);
    if (!source) return false;
    if (size > 0) std::memcpy(destination, source, static_cast<size_t>(size));
    return true;
}

bool PS2IopHostAdapter::writeGuest(uint32_t eeAddress, const void* source, uint64_t size) {
    if (source == nullptr && size > 0) return false;
    uint8_t* base = memoryBase();
    if (!base) return false;
    uint8_t* target = ps2RangeToHostPtr(base, eeAddress, size);
    if (!target) return false;
    if (size > 0) std::memcpy(target, source, static_cast<size_t>(size));
    return true;
}

bool PS2IopHostAdapter::zeroGuest(uint32_t eeAddress, uint64_t size) {
    uint8_t* base = memoryBase();
    if (!base) return false;
    uint8_t* target = ps2RangeToHostPtr(base, eeAddress, size);
    if (!target) return false;
    if (size > 0) std::memset(target, 0, static_cast<size_t>(size));
    return true;
}

// The mask drops bit 31 and the low 14 bits, so 0x70000010 and 0xF0000010 both count as
// scratchpad. 0x22100000 has bit 30 clear and gives offset 0x100000.
bool PS2IopHostAdapter::translateGuest(uint32_t eeAddress, uint32_t& offset) {
    offset = 0;
    // The scratchpad (also through its bit-31 mirror) is no RAM offset.
    if ((eeAddress & 0x7FFFC000u) == 0x70000000u) return false;
    // RAM: 32 MB mirrored through every window below bit 30; above it, offset 0.
    if ((eeAddress & 0x40000000u) == 0) offset = eeAddress & 0x1FFFFFFu;
    return true;
}

bool PS2IopHostAdapter::readIop(uint32_t iopAddress, void* destination, uint64_t size) {
    return runtime_ && runtime_->readIop(iopAddress, destination, size);
}

bool PS2IopHostAdapter::writeIop(uint32_t iopAddress, const void* source, uint64_t size) {
    return runtime_ && runtime_->writeIop(iopAddress, source, size);
}

bool PS2IopHostAdapter::zeroIop(uint32_t iopAddress, uint64_t size) {
    return runtime_ && runtime_->zeroIop(iopAddress, size);
}

// Asks with size 0, so only the address is tested and not the bytes after it. The mask strips the
// segment bits: a valid 0xA0012340 gives physical 0x12340.
bool PS2IopHostAdapter::iopRangeValid(uint32_t iopAddress, uint32_t& physical) {
    const bool valid = runtime_ && runtime_->iopRangeValid(iopAddress, 0);
    physical = valid ? iopAddress & 0x1FFFFFFFu : 0;
    return valid;
}

uint32_t PS2IopHostAdapter::guestAlloc(uint32_t size, uint32_t alignment) {
    return runtime_ ? runtime_->guestMalloc(size, alignment) : 0;
}

void PS2IopHostAdapter::guestFree(uint32_t eeAddress) {
    if (runtime_) runtime_->guestFree(eeAddress);
}

// The leading :: is needed to reach the free function, since the member of the same name would
// hide it.
bool PS2IopHostAdapter::isGuestFunction(uint32_t eePc) { return ::isGuestFunction(runtime_, eePc); }

bool PS2IopHostAdapter::unsupported(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                    uint32_t* out) {
    if (out) *out = 0;
    return false;
}

void PS2IopHostAdapter::soundRpc(uint32_t sid, uint32_t function, vexa::iop::IopGuestRange send,
                                 vexa::iop::IopGuestRange) {
    uint8_t* base = memoryBase();
    if (!runtime_ || !base) return;
    // A zero address or a range that fails gives a null request with size 0, and the player still
    // receives the sid and function number.
    const uint8_t* request = send.address ? ps2RangeToHostPtr(base, send.address, send.size) : nullptr;
    runtime_->sfxPlayer.handleSoundRpc(sid, function, request, request ? send.size : 0);
}

int32_t PS2IopHostAdapter::memoryCardCall(const vexa::iop::IopMemoryCardRequest& request) {
    if (request.operation > 14) return -1;  // 0xFFFFFFFF: no routine runs
    std::array<uint32_t, 5> args{};
    for (size_t i = 0; i < args.size(); ++i) args[i] = static_cast<uint32_t>(request.arguments[i]);
    return callMemoryCard(request.operation, args);
}

bool PS2IopHostAdapter::sendSifCommandToEe(uint32_t commandId, const uint8_t* packet,
                                           int64_t packetSize) {
    // Must precede the cast, which would turn -1 into a huge unsigned size.
    if (packetSize < 0) return false;
    return ps2_stubs::dispatchSifCommand(memoryBase(), runtime_, commandId, packet,
                                         static_cast<uint64_t>(packetSize));
}

std::string PS2IopHostAdapter::hostRootPath(int32_t kind) {
    const HostPathConfig& config = hostPathConfig();
    switch (kind) {
    case 1: return config.cdromRoot.string();
    case 2: return config.discImagePath.string();
    case 3: return config.hostRoot.string();
    case 4: return config.mcRoot.string();
    default: return config.baseDir.string();
    }
}

std::string PS2IopHostAdapter::guestToHostPath(std::string_view guestPath) {
    const HostPathConfig& config = hostPathConfig();
    const GuestDeviceRoots roots{config.hostRoot.string(), config.cdromRoot.string(),
                                 config.mcRoot.string()};
    std::string hostPath;
    // A refused path becomes an empty string, which openHostFile answers with handle 0.
    if (!resolveGuestHostPath(guestPath, roots, hostPath)) return {};
    return hostPath;
}

bool PS2IopHostAdapter::readDiscImageFile(std::string_view guestPath, std::vector<uint8_t>& bytes) {
    constexpr int64_t kMaxFileBytes = 0x4000000;  // the IRX loader's limit
    // Cleared before any check, so every false return leaves the buffer empty.
    bytes.clear();
    const ParsedGuestPath parsed = parseGuestPath(guestPath);
    const std::string image = configuredDiscImage();
    if (parsed.kind != GuestPathKind::Cdrom || image.empty()) return false;
    const std::unique_ptr<IPS2OpenFile> file = openDiscFile(image, parsed.relative);
    if (!file) return false;
    const int64_t size = file->seek(0, SEEK_END);
    // Rejects a failed seek, an empty file and one above the limit before memory is reserved, then
    // rewinds, because the size query left the position at the end.
    if (size < 1 || size > kMaxFileBytes || file->seek(0, SEEK_SET) != 0) return false;
    bytes.resize(static_cast<size_t>(size));
    // A short read counts as failure, so the caller gets the whole file or nothing.
    if (file->read(bytes.data(), bytes.size()) == size) return true;
    bytes.clear();
    return false;
}

uint64_t PS2IopHostAdapter::openHostFile(const std::string& hostPath) {
    if (hostPath.empty()) return 0;
    std::FILE* stream = std::fopen(hostPath.c_str(), "rb");
    if (!stream) return 0;
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(hostPath, error);
    // No handle owns the stream yet, so it must be closed here when the size cannot be had.
    if (error) {
        std::fclose(stream);
        return 0;
    }
    std::lock_guard<std::mutex> lock(fileLock_);
    uint64_t handle = nextHandle_++;
    // Handle 0 means failure to callers, so a wrapped counter skips it and goes on from 1.
    if (handle == 0) {
        handle = 1;
        nextHandle_ = 2;
    }
    // The size is fixed at opening; hostFileSize reports this value and does not ask the file
    // again.
    files_[handle] = HostFile{stream, size};
    return handle;
}

bool PS2IopHostAdapter::hostFileSize(uint64_t handle, uint64_t& size) {
    size = 0;
    std::lock_guard<std::mutex> lock(fileLock_);
    const auto it = files_.find(handle);
    if (it == files_.end() || !it->second.stream) return false;
    size = it->second.size;
    return true;
}

bool PS2IopHostAdapter::readHostFile(uint64_t handle, int64_t offset, void* buffer,
                                     uint64_t count, uint64_t& bytesRead) {
    bytesRead = 0;
    if (buffer == nullptr && count > 0) return false;
    // Held through the seek and the read, because they share the stream's position and a second
    // reader could move it between them.
    std::lock_guard<std::mutex> lock(fileLock_);
    const auto it = files_.find(handle);
    if (it == files_.end() || offset < 0 || !it->second.stream) return false;
    std::FILE* stream = it->second.stream;
    if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    if (count == 0) return true;
    bytesRead = std::fread(buffer, 1, static_cast<size_t>(count), stream);
    // Reaching the end of the file is a success with fewer bytes: offset 90 and count 20 in a
    // 100-byte file give true and bytesRead 10.
    if (bytesRead == count) return true;
    if (std::ferror(stream)) {
        // The error flag stays set until cleared and would make a later short read at the end of
        // the file look like a failure.
        std::clearerr(stream);
        return false;
    }
    return true;
}

void PS2IopHostAdapter::closeHostFile(uint64_t handle) {
    std::FILE* stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(fileLock_);
        const auto it = files_.find(handle);
        if (it == files_.end()) return;
        stream = it->second.stream;
        // Once erased under the lock, the handle can no longer be found, and reads hold the same
        // lock, so the stream can be closed after the lock is released. An unknown or already
        // closed handle is ignored.
        files_.erase(it);
    }
    if (stream) std::fclose(stream);
}

void PS2IopHostAdapter::log(int32_t level, std::string_view text) {
    const char* tag = level == 2 ? "[vexaIOP:warning]" : level == 3 ? "[vexaIOP:error]" : "[vexaIOP]";
    // A string_view need not end in a zero byte, so the length is passed as the precision.
    std::fprintf(stderr, "%s %.*s\n", tag, static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}
