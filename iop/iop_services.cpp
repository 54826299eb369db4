// The built-in IOP services: MCSERV over the memory-card routines, the dbcman version server and
// the sound library's RPC handed to the host sound-effect player.
#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

#include "iop/iop_host_adapter.h"
#include "iop/iop_service.h"

namespace vexa::iop::detail {

namespace {

// Answers RPC calls at high level: a service takes a request, has the host do the guest-memory,
// card or sound work, and returns a reply. Card and version results travel through the caller's
// receive buffer, filled by writeResult or writeWords, while the reply says only that the call was
// handled and where that buffer is. The card service first copies a parameter block out of guest
// memory and turns it into numbered card operations. The card and version services keep counters
// under a mutex; the sound service holds nothing but its host reference.
constexpr int32_t kBadRequest = -5;

// Also used for calls that fail: the error code goes to the receive buffer, and the call still
// counts as handled.
IopRpcReply accepted(const IopRpcRequest& request) {
    IopRpcReply reply;
    reply.handled = true;
    reply.replyAddress = request.receiveAddress;
    return reply;
}

// Assembles a little-endian word bytewise, so the offset needs no alignment: 78 56 34 12 gives
// 0x12345678. The caller must make sure that offset + 3 lies inside the block.
uint32_t word(const uint8_t* block, uint32_t offset) {
    return uint32_t{block[offset]} | uint32_t{block[offset + 1]} << 8 | uint32_t{block[offset + 2]} << 16 |
           uint32_t{block[offset + 3]} << 24;
}

// min(count, receive size / 4) words to the receive buffer, when one fits and it does not wrap.
bool writeWords(IopHost& host, const IopRpcRequest& request, const uint32_t* words, uint32_t count) {
    // Rounds down to whole words: a 10-byte buffer takes 2 of 3 words.
    const uint32_t n = std::min(count, request.receiveSize / 4);
    // The sum is 64-bit so that a wrap shows: 2 words at 0xFFFFFFF8 end exactly at 0x100000000 and
    // pass, 3 words do not.
    if (request.receiveAddress == 0 || n == 0 || uint64_t{request.receiveAddress} + 4ull * n > 0x100000000ull)
        return false;
    return host.writeGuest(request.receiveAddress, words, 4ull * n);
}

// A caller without room for the word gets no result and no error; 0xFFFFFFFC is the last address
// where four bytes fit.
void writeResult(IopHost& host, const IopRpcRequest& request, int32_t result) {
    if (request.receiveAddress != 0 && request.receiveSize >= 4 && request.receiveAddress <= 0xFFFFFFFCu)
        host.writeGuest(request.receiveAddress, &result, 4);
}

class McservService final : public IopService {
public:
    explicit McservService(IopHost& host) : host_(host) {}
    std::string_view name() const override { return "MCSERV"; }
    std::span<const uint32_t> sids() const override { return kSids; }
    std::span<const std::string_view> moduleNames() const override { return kModules; }
    void reset() override {
        {
            // The inner scope releases the lock before the card operation calls into the host.
            std::lock_guard lock(mutex_);
            unhandledRpcLogs_ = 0;
        }
        card(0, {});
    }
    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        const IopRpcReply reply = accepted(request);
        const uint32_t fn = request.function;
        // Taken before dispatch because these two read no parameter block, and 254 answers three
        // words where writeResult stores one. A shorter receive buffer gets only the words that
        // fit.
        if (fn == 112 || fn == 254) {
            const uint32_t r = static_cast<uint32_t>(card(0, {}));
            const uint32_t words[3] = {r, 0x205, 0x206};
            writeWords(host_, request, words, fn == 112 ? 1 : 3);
            return reply;
        }
        writeResult(host_, request, dispatch(request));
        return reply;
    }
    void diagnostics(std::vector<IopServiceMetric>& list) const override {
        std::lock_guard lock(mutex_);
        list.push_back({"unknown_rpc_logs", unhandledRpcLogs_, false});
    }

private:
    static constexpr uint32_t kSids[2] = {0x80000400, 0x80000480};
    static constexpr std::string_view kModules[2] = {"mcserv", "xmcserv"};

    // Arguments are positional, with zeros for the unused ones. Guest addresses pass through as
    // their 32-bit pattern, so one above 0x7FFFFFFF appears negative here.
    int32_t card(uint32_t op, std::array<int32_t, 5> args) {
        IopMemoryCardRequest request;
        request.operation = op;
        std::copy(args.begin(), args.end(), request.arguments);
        return host_.memoryCardCall(request);
    }

    // Sorts the function numbers by the parameter block they send: 48 bytes for small, 1044 for
    // large. The flag to small tells which of the two numberings the caller used, which decides
    // the size of its output area.
    int32_t dispatch(const IopRpcRequest& request) {
        const uint32_t fn = request.function;
        switch (fn) {
        case 1: case 3: case 4: case 5: case 6: case 10: case 16: case 17: case 20:
            return small(request, false);
        case 114: case 115: case 116: case 117: case 119: case 120: case 122: case 128:
            return small(request, true);
        case 2: case 113: case 12: case 123: case 13: case 118: case 14: case 124: case 15: case 121: case 18:
            return large(request);
        default: {
            std::lock_guard lock(mutex_);
            // The counter stops at 32, so the metric reports lines logged since the last reset,
            // not unknown calls. The lock is still held during the log call, so the host's log
            // must not come back into reset or diagnostics.
            if (unhandledRpcLogs_ < 32) {
                ++unhandledRpcLogs_;
                char line[128];
                std::snprintf(line, sizeof line, "MCSERV unknown RPC sid=0x%x function=0x%x send=0x%x size=0x%x",
                              request.sid, fn, request.sendAddress, request.sendSize);
                host_.log(2, line);
            }
            return kBadRequest;
        }
        }
    }

    int32_t small(const IopRpcRequest& request, bool fresh) {
        uint8_t b[48];
        // The whole block must be present before any card operation starts; a short or unreadable
        // one yields kBadRequest.
        if (request.sendAddress == 0 || request.sendSize < 48 || !host_.readGuest(request.sendAddress, b, 48))
            return kBadRequest;
        // A negative byte count becomes 0: 0xFFFFFFF0 reads as -16 and is clamped.
        const auto fd = static_cast<int32_t>(word(b, 0)), port = static_cast<int32_t>(word(b, 4)),
                   slot = static_cast<int32_t>(word(b, 8)), bytes = std::max(static_cast<int32_t>(word(b, 12)), 0);
        const auto buffer = static_cast<int32_t>(word(b, 24));
        const uint32_t area = word(b, 28);
        const uint32_t areaSize = fresh ? 64 : 192;
        // Old and new numbers of one routine.
        uint32_t fn = request.function;
        // None of the old numbers appears among the new ones, so the loop may run on after a match
        // without translating twice. From here on only the fresh flag tells the numberings apart.
        static constexpr std::pair<uint32_t, uint32_t> kNew[] = {{114, 3}, {115, 5}, {116, 6}, {117, 4},
                                                                 {119, 16}, {120, 1}, {122, 10}, {128, 17}};
        for (const auto& [n, old] : kNew)
            if (fn == n) fn = old;
        switch (fn) {
        case 1:
            if (area == 0) return card(1, {port, slot, 0, 0, 0});
            // Cleared before the card call, since clearing afterwards would wipe its output. The
            // third address, area + 144, fits only the 192-byte area; the 64-byte one passes 0
            // instead.
            host_.zeroGuest(area, areaSize);
            return card(1, {port, slot, static_cast<int32_t>(area), static_cast<int32_t>(area + 4),
                            fresh ? 0 : static_cast<int32_t>(area + 144)});
        case 3: return card(3, {fd, 0, 0, 0, 0});
        // Card operation numbers are not RPC numbers: 10 becomes 7, 16 becomes 12 and 17 becomes
        // 13.
        case 10: return card(7, {fd, 0, 0, 0, 0});
        case 4: return card(4, {fd, static_cast<int32_t>(word(b, 16)), static_cast<int32_t>(word(b, 20)), 0, 0});
        case 5:
            if (area != 0) host_.zeroGuest(area, areaSize);
            return card(5, {fd, buffer, bytes, 0, 0});
        case 6: {
            const uint32_t head = word(b, 20);
            // Up to 16 leading bytes travel inside the block, from offset 32 to its end at 48, and
            // go first, by guest address. With head 5 and bytes 100, results of 5 and 100 return
            // 105. An error in the first part skips the second; an error in the second replaces
            // the sum.
            if (head >= 1 && head <= 16) {
                const int32_t r1 = card(6, {fd, static_cast<int32_t>(request.sendAddress + 32),
                                            static_cast<int32_t>(head), 0, 0});
                if (r1 < 0) return r1;
                const int32_t r2 = card(6, {fd, buffer, bytes, 0, 0});
                return r2 < 0 ? r2 : r1 + r2;
            }
            return card(6, {fd, buffer, bytes, 0, 0});
        }
        case 16: return card(12, {port, slot, 0, 0, 0});
        case 17: return card(13, {port, slot, 0, 0, 0});
        default: return 0;  // 20
        }
    }

    // The block is 20 bytes of words followed by 1024 bytes for the path. The card routines get
    // the path as a guest address, so the local copy serves for the words and proves that the
    // whole block can be read.
    int32_t large(const IopRpcRequest& request) {
        std::vector<uint8_t> b(1044);
        if (request.sendAddress == 0 || request.sendSize < 1044 ||
            !host_.readGuest(request.sendAddress, b.data(), b.size()))
            return kBadRequest;
        const auto port = static_cast<int32_t>(word(b.data(), 0)), slot = static_cast<int32_t>(word(b.data(), 4));
        const uint32_t flags = word(b.data(), 8);
        const auto path = static_cast<int32_t>(request.sendAddress + 20);
        switch (request.function) {
        case 2:
        case 113:
            // Bit 0x40 selects another operation and the flags are not passed on: 0x42 runs
            // operation 14, 0x03 runs operation 2 with flags 3.
            if (flags & 0x40) return card(14, {port, slot, path, 0, 0});
            return card(2, {port, slot, path, static_cast<int32_t>(flags), 0});
        case 12:
        case 123: return card(8, {port, slot, path, static_cast<int32_t>(word(b.data(), 16)), 0});
        case 14:
        case 124: return card(10, {port, slot, path, 0, 0});
        case 15:
        case 121: return card(11, {port, slot, path, 0, 0});
        // A constant, but reached only after the block check, so a short block still gets
        // kBadRequest.
        case 18: return 1024;
        default: return 0;  // 13, 118
        }
    }

    IopHost& host_;
    mutable std::mutex mutex_;
    uint32_t unhandledRpcLogs_ = 0;
};

// Serves one server id and returns a default reply for others. The mutex covers the three counters
// and is released before each log call, so the host may log without holding up other callers.
class DbcmanService final : public IopService {
public:
    explicit DbcmanService(IopHost& host) : host_(host) {}
    std::string_view name() const override { return "dbcman"; }
    std::span<const uint32_t> sids() const override { return kSids; }
    std::span<const std::string_view> moduleNames() const override { return kModules; }
    void reset() override {
        std::lock_guard lock(mutex_);
        stubLogs_ = 0;
        versionQueries_ = failedVersionReplies_ = 0;
    }
    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        if (request.sid != kSids[0]) return IopRpcReply{};
        const IopRpcReply reply = accepted(request);
        // With nowhere to put an answer the call is accepted without being counted or logged.
        if (request.receiveAddress == 0 || request.receiveSize == 0) return reply;
        if (request.function == 0x80001363) {
            static constexpr uint32_t kVersion[4] = {0x310, 0x310, 0x310, 0x310};
            // An 8-byte buffer gets two of the four words and counts as written; under 4 bytes
            // nothing fits and the reply counts as failed.
            const bool written = writeWords(host_, request, kVersion, 4);
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                // Test and increment share one lock, so just one of several concurrent callers
                // logs the first query.
                first = versionQueries_++ == 0;
                if (!written) ++failedVersionReplies_;
            }
            if (first) host_.log(1, "[DBCMAN:HLE] check-version reply=0x310");
            return reply;
        }
        {
            std::lock_guard lock(mutex_);
            // Allows 32 lines between resets; later calls are accepted silently.
            if (stubLogs_ > 31) return reply;
            ++stubLogs_;
        }
        char line[192];
        std::snprintf(line, sizeof line,
                      "[DBCMAN:stub] sid=0x%x rpc=0x%x send=0x%x sendSize=0x%x recv=0x%x recvSize=0x%x", request.sid,
                      request.function, request.sendAddress, request.sendSize, request.receiveAddress,
                      request.receiveSize);
        host_.log(1, line);
        return reply;
    }
    void diagnostics(std::vector<IopServiceMetric>& list) const override {
        std::lock_guard lock(mutex_);
        list.push_back({"reported_version", 0x310, true});
        list.push_back({"version_queries", versionQueries_, false});
        list.push_back({"failed_version_replies", failedVersionReplies_, false});
        list.push_back({"unknown_rpc_logs", stubLogs_, false});
    }

private:
    static constexpr uint32_t kSids[1] = {0x80001300};
    static constexpr std::string_view kModules[3] = {"dbcman", "dbcm", "dbcmserv"};
    IopHost& host_;
    mutable std::mutex mutex_;
    uint32_t stubLogs_ = 0;
    uint64_t versionQueries_ = 0;
    uint64_t failedVersionReplies_ = 0;
};

// Has no counters, so the empty reset and diagnostics of the base class suffice. The reply is the
// same whatever the host's sound player does with the call.
class LibSdService final : public IopService {
public:
    explicit LibSdService(IopHost& host) : host_(host) {}
    std::string_view name() const override { return "libsd"; }
    std::span<const uint32_t> sids() const override { return kSids; }
    std::span<const std::string_view> moduleNames() const override { return kModules; }
    IopRpcReply handleRpc(const IopRpcRequest& request) override {
        if (request.sid != kSids[0]) return IopRpcReply{};
        host_.soundRpc(kSids[0], request.function, {request.sendAddress, request.sendSize},
                       {request.receiveAddress, request.receiveSize});
        return accepted(request);
    }

private:
    static constexpr uint32_t kSids[1] = {0x80000701};
    static constexpr std::string_view kModules[1] = {"libsd"};
    IopHost& host_;
};

}  // namespace

// The classes are local to this file, so other code creates them through these factories. Each
// service keeps a reference to the host, which must outlive it.
std::unique_ptr<IopService> makeMcservService(IopHost& host) { return std::make_unique<McservService>(host); }
std::unique_ptr<IopService> makeDbcmanService(IopHost& host) { return std::make_unique<DbcmanService>(host); }
std::unique_ptr<IopService> makeLibSdService(IopHost& host) { return std::make_unique<LibSdService>(host); }

}  // namespace vexa::iop::detail
