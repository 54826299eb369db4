// What the IOP tests share: an IopHost whose files are byte buffers named by guest path, whose
// EE memory is a small buffer, and which keeps every log line; an emulator built on it; and a
// tiny R3000 assembler for hand-written guest code.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"
#include "tests/support/refusing_iop_host.h"

namespace iop_test {

// Host requests from the emulator end up in the public containers of one object, which a test
// fills beforehand and inspects afterwards. A file request goes through a path lookup to a
// numbered handle, and size queries and reads work by that handle until it is closed. The
// assembler functions each return one instruction word, which a test can write into IOP memory
// with poke or pack into a module image.
struct LogLine {
    int32_t level;
    std::string text;
};

class TestHost final : public gvr_test::RefusingIopHost {
public:
    std::map<std::string, std::vector<uint8_t>> files;  // by guest path
    std::vector<uint8_t> ee = std::vector<uint8_t>(0x100000, 0);
    std::vector<LogLine> lines;
    std::vector<std::string> refusedPaths;

    bool readGuest(uint32_t address, void* destination, uint64_t size) override {
        // Comparing size with the room left avoids the wrap that address + size could have, and
        // the first test keeps the subtraction from going below zero. At 0xFFFF0 there are 0x10
        // bytes left: size 0x10 passes, 0x11 fails.
        if (address > ee.size() || size > ee.size() - address) return false;
        if (size) std::memcpy(destination, ee.data() + address, size);
        return true;
    }
    bool writeGuest(uint32_t address, const void* source, uint64_t size) override {
        if (address > ee.size() || size > ee.size() - address) return false;
        if (size) std::memcpy(ee.data() + address, source, size);
        return true;
    }
    bool zeroGuest(uint32_t address, uint64_t size) override {
        if (address > ee.size() || size > ee.size() - address) return false;
        std::memset(ee.data() + address, 0, size);
        return true;
    }
    // The EE-side slots the IOP side does not call: the runtime's forms are tested with the adapter.
    bool translateGuest(uint32_t address, uint32_t& offset) override {
        // EE memory starts at guest address 0, so the address is its own offset. It is stored even
        // when the result is false.
        offset = address;
        return address < ee.size();
    }
    struct SoundCall {
        uint32_t sid, function;
        vexa::iop::IopGuestRange send, receive;
    };
    std::vector<SoundCall> soundCalls;
    void soundRpc(uint32_t sid, uint32_t function, vexa::iop::IopGuestRange send,
                  vexa::iop::IopGuestRange receive) override {
        soundCalls.push_back({sid, function, send, receive});
    }
    // Card calls are recorded; the answer comes from cardAnswer (0 when unset).
    std::vector<vexa::iop::IopMemoryCardRequest> cardCalls;
    std::function<int32_t(const vexa::iop::IopMemoryCardRequest&)> cardAnswer;
    int32_t memoryCardCall(const vexa::iop::IopMemoryCardRequest& request) override {
        // Recorded before the answer is computed, so cardAnswer can already find this request at
        // the back of cardCalls.
        cardCalls.push_back(request);
        return cardAnswer ? cardAnswer(request) : 0;
    }
    struct SifCommand {
        uint32_t id;
        std::vector<uint8_t> packet;
    };
    std::vector<SifCommand> sifCommands;
    bool sendSifCommandToEe(uint32_t id, const uint8_t* packet, int64_t size) override {
        // The bytes are copied, so the record outlives the caller's buffer; size must not be
        // negative.
        sifCommands.push_back({id, std::vector<uint8_t>(packet, packet + size)});
        return true;
    }
    std::map<int32_t, std::string> roots;  // hostRootPath by kind
    // The count test comes first because roots[kind] alone would insert an entry for an unknown
    // kind.
    std::string hostRootPath(int32_t kind) override { return roots.count(kind) ? roots[kind] : ""; }
    std::string guestToHostPath(std::string_view guestPath) override {
        // Only an exact match is refused, with an empty path. Any other path comes back unchanged
        // and so serves directly as a key of files.
        for (const std::string& refused : refusedPaths)
            if (refused == guestPath) return {};
        return std::string(guestPath);
    }
    uint64_t openHostFile(const std::string& path) override {
        if (!files.count(path)) return 0;
        // The handle holds the path, not the contents, so a change to files shows through handles
        // already open. Each open takes a new number, even for the same path.
        open_[next_] = path;
        return next_++;
    }
    bool hostFileSize(uint64_t handle, uint64_t& size) override {
        size = open_.count(handle) ? files[open_[handle]].size() : 0;
        return open_.count(handle) != 0;
    }
    bool readHostFile(uint64_t handle, int64_t offset, void* buffer, uint64_t count,
                      uint64_t& got) override {
        got = 0;
        if (!open_.count(handle)) return false;
        const std::vector<uint8_t>& file = files[open_[handle]];
        // An offset outside the file is a successful read of 0 bytes; only an unknown handle
        // returns false.
        if (offset < 0 || static_cast<uint64_t>(offset) > file.size()) return true;
        // Reads are cut at the end of the file: 16 bytes asked at offset 8 of a 10-byte file give
        // 2.
        got = std::min<uint64_t>(count, file.size() - offset);
        std::memcpy(buffer, file.data() + offset, got);
        return true;
    }
    void closeHostFile(uint64_t handle) override { open_.erase(handle); }
    std::map<std::string, std::vector<uint8_t>> discFiles;  // the disc image's, by guest path
    bool readDiscImageFile(std::string_view guestPath, std::vector<uint8_t>& bytes) override {
        const auto it = discFiles.find(std::string(guestPath));
        // On a miss the caller's old contents are cleared too. A stored empty file also gives no
        // bytes, so only the return value tells the two apart.
        bytes = it == discFiles.end() ? std::vector<uint8_t>{} : it->second;
        return it != discFiles.end();
    }
    void log(int32_t level, std::string_view text) override {
        // An empty throwOn must be skipped, since find would match it in every line. The throw
        // comes before the push, so the failing line is not kept and onLog does not run.
        if (!throwOn.empty() && text.find(throwOn) != std::string_view::npos)
            throw std::runtime_error("log failed");
        lines.push_back({level, std::string(text)});
        // The new line is already in lines here. A callback that logs to this host enters log
        // again and has to end that recursion itself.
        if (onLog) onLog();
    }
    std::function<void()> onLog;  // runs after each line, as a library handler's side effect
    std::string throwOn;  // a log line containing this throws

    size_t openFiles() const { return open_.size(); }
    // A negative level accepts any level; otherwise text and level must match on the same line.
    bool logged(const std::string& fragment, int32_t level = -1) const {
        for (const LogLine& l : lines)
            if (l.text.find(fragment) != std::string::npos && (level < 0 || l.level == level)) return true;
        return false;
    }
    int count(const std::string& fragment) const {
        int n = 0;
        // Adds 1 per matching line, however often the fragment occurs in it.
        for (const LogLine& l : lines) n += l.text.find(fragment) != std::string::npos;
        return n;
    }

private:
    std::map<uint64_t, std::string> open_;
    // Starts at 1 because openHostFile returns 0 for failure.
    uint64_t next_ = 1;
};

// The IRX files that the build makes from guest/iop.
inline std::vector<uint8_t> fixtureModule(const std::string& name) {
    // A file that cannot be opened yields an empty vector, not an exception.
    std::ifstream in(std::string(GVR_TEST_BINARY_DIR) + "/guest/iop/" + name + ".irx", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// --- a tiny assembler ---
namespace as {
// Registers are not masked, so a number above 31 would spill into the next field. addu(2, 4, 0)
// gives 0x00801021.
inline uint32_t r(uint32_t funct, uint32_t rd, uint32_t rs, uint32_t rt, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask keeps a negative immediate out of the register fields: beq(0, 0, -1) gives 0x1000FFFF.
inline uint32_t i(uint32_t op, uint32_t rt, uint32_t rs, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
inline uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i(9, rt, rs, static_cast<uint32_t>(imm)); }
inline uint32_t addi(uint32_t rt, uint32_t rs, int32_t imm) { return i(8, rt, rs, static_cast<uint32_t>(imm)); }
// Takes the upper half itself, not a full address: an imm of 1 loads 0x10000.
inline uint32_t lui(uint32_t rt, uint32_t imm) { return i(15, rt, 0, imm); }
inline uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i(13, rt, rs, imm); }
inline uint32_t lw(uint32_t rt, uint32_t rs, int32_t off) { return i(35, rt, rs, static_cast<uint32_t>(off)); }
inline uint32_t sw(uint32_t rt, uint32_t rs, int32_t off) { return i(43, rt, rs, static_cast<uint32_t>(off)); }
inline uint32_t lwl(uint32_t rt, uint32_t rs, int32_t off) { return i(34, rt, rs, static_cast<uint32_t>(off)); }
inline uint32_t lwr(uint32_t rt, uint32_t rs, int32_t off) { return i(38, rt, rs, static_cast<uint32_t>(off)); }
inline uint32_t swl(uint32_t rt, uint32_t rs, int32_t off) { return i(42, rt, rs, static_cast<uint32_t>(off)); }
inline uint32_t swr(uint32_t rt, uint32_t rs, int32_t off) { return i(46, rt, rs, static_cast<uint32_t>(off)); }
// The offset counts instructions from the delay slot, so -1 branches to itself.
inline uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return i(4, rt, rs, static_cast<uint32_t>(off)); }
inline uint32_t bne(uint32_t rs, uint32_t rt, int32_t off) { return i(5, rt, rs, static_cast<uint32_t>(off)); }
inline uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r(33, rd, rs, rt); }
inline uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r(32, rd, rs, rt); }
inline uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return r(0, rd, 0, rt, sa); }
inline uint32_t jr(uint32_t rs) { return r(8, 0, rs, 0); }
inline uint32_t jalr(uint32_t rd, uint32_t rs) { return r(9, rd, rs, 0); }
// Holds a word index without the top four address bits, which come from the delay slot's address.
// Target 0x10040 gives 0x0C004010.
inline uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFF); }
inline uint32_t mfhi(uint32_t rd) { return r(16, rd, 0, 0); }
inline uint32_t mflo(uint32_t rd) { return r(18, rd, 0, 0); }
// Leaves the quotient in LO and the remainder in HI, for mflo and mfhi.
inline uint32_t div(uint32_t rs, uint32_t rt) { return r(26, 0, rs, rt); }
inline uint32_t mfc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (rt << 16) | (rd << 11); }
// The 4 in the rs field is what separates this from mfc0; rt is the general register in both.
inline uint32_t mtc0(uint32_t rt, uint32_t rd) { return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t nop = 0;
constexpr uint32_t syscall = 12;
constexpr uint32_t brk = 13;
// The word after it still runs before the return, so {ret, addu(2, 4, 0)} returns the first
// argument.
constexpr uint32_t ret = 0x03E00008;  // jr ra
}  // namespace as

inline void poke(vexa::iop::detail::IopEmulator::Impl& iop, uint32_t address,
                 const std::vector<uint32_t>& words) {
    for (size_t k = 0; k < words.size(); ++k) iop.memory.write32(address + 4 * static_cast<uint32_t>(k), words[k]);
}

}  // namespace iop_test
