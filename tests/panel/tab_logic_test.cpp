// The pure parts of the panel's tabs: name tables, texts, filters, sort orders, and the copies
// the tabs take of the SIF module and RPC state (bounded by guest memory).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/module_calls.h"
#include "kernel/sif_rpc.h"
#include "panel/panel_tabs.h"

namespace {

// Calls the helper functions behind the panel's tabs with fixed inputs and compares the texts,
// choices and row orders they return. Most checks loop over a table of cases and stream the input,
// so a failure names its case. The module table and the RPC state are process-wide, so a test that
// uses one first declares a reset guard, which clears the state before and after. Such a test
// either writes the state under its mutex in an inner block or appends through the RPC API, then
// asks for a copy and checks that copy.
TEST(PanelNames, StatusAndWaitTablesWithQuestionMarkOutside) {
    const struct {
        uint8_t value;
        const char* status;
        const char* wait;
    } cases[] = {{0, "RUN", "NONE"},      {2, "WAIT", "SEMA"},        {3, "WAITSUSP", "EVENT"},
                 {5, "DORMANT", "EXTERNAL"}, {6, "?", "MPEG"},        {7, "?", "?"},
                 {255, "?", "?"}};
    for (const auto& c : cases) {
        // The cast makes the message print a number; a uint8_t would be streamed as a character.
        EXPECT_STREQ(threadStatusName(c.value), c.status) << int(c.value);
        EXPECT_STREQ(waitKindName(c.value), c.wait) << int(c.value);
    }
}

// The other registers are offsets from pc, so one number identifies a row and a swapped register
// shows: pc 0x300 gives ra 0x301, sp 0x302 and gp 0x303.
EeThreadRow threadRow(int32_t id, uint8_t state, uint32_t pc) {
    EeThreadRow row;
    row.id = id;
    row.state = state;
    row.pc = pc;
    row.ra = pc + 1;
    row.sp = pc + 2;
    row.gp = pc + 3;
    return row;
}

TEST(PanelCpu, PcSourceFollowsExecutorAndRunningThread) {
    EeSchedulerSnapshot snapshot;
    // Thread 1 has state 5 (dormant) and comes first, so the fallback has to skip it to reach
    // thread 2.
    snapshot.threads = {threadRow(1, 5, 0x100), threadRow(2, 1, 0x200), threadRow(3, 0, 0x300)};
    const struct {
        bool inGuest;
        int32_t running;
        bool empty;
        bool allDormant;
        uint32_t pc;  // 0x900: the last-entered registers
        // 0 stands for a null row pointer, which works because the ids in the snapshot start at 1.
        int32_t rowId;
    } cases[] = {
        {false, 3, false, false, 0x300, 3},  // the running thread's row
        {false, 0, false, false, 0x200, 2},  // running id 0: the first non-dormant row
        {false, 9, false, false, 0x200, 2},  // running id missing
        {false, 9, false, true, 0x100, 1},   // all dormant: the first row
        {true, 3, false, false, 0x900, 0},   // guest code executing: never a row
        {false, 3, true, false, 0x900, 0},   // no rows published yet
    };
    for (const auto& c : cases) {
        // Each case works on its own copy, so marking all threads dormant in one case does not
        // reach the next. The copy also stays alive while source.row is read below.
        EeSchedulerSnapshot s = c.empty ? EeSchedulerSnapshot{} : snapshot;
        s.currentThreadId = c.running;
        if (c.allDormant)
            for (auto& t : s.threads) t.state = 5;
        const CpuPcSource source = chooseCpuPcSource(s, c.inGuest, 0x900, 0x901, 0x902, 0x903);
        EXPECT_EQ(source.pc, c.pc) << c.running << " " << c.inGuest;
        // The fallback registers 0x900 to 0x903 keep the spacing of threadRow, so one formula
        // serves both origins: 0x200 expects 0x203 and 0x900 expects 0x903.
        EXPECT_EQ(source.gp, c.pc + 3);
        EXPECT_EQ(source.row != nullptr ? source.row->id : 0, c.rowId);
    }
}

TEST(PanelCpu, CopyTextHasNoLineBreak) {
    EXPECT_EQ(cpuCopyText(0x00100008, 0, 0x01FFFFF0, 0),
              "pc=0x00100008 ra=0x00000000 sp=0x01FFFFF0 gp=0x00000000");
}

IopServiceStatus service(const char* name, std::vector<uint32_t> sids, bool active) {
    IopServiceStatus s;
    s.name = name;
    s.sids = std::move(sids);
    s.active = active;
    return s;
}

TEST(PanelIop, ServiceNameIsTheFirstActiveServiceOfTheSid) {
    // All three services list 0x20. The inactive one comes first and must be passed over, and
    // "first" wins by its place among the services although 0x20 is only the second id in its own
    // list.
    const std::vector<IopServiceStatus> services = {
        service("off", {0x10, 0x20}, false), service("first", {0x30, 0x20}, true),
        service("second", {0x20, 0x40}, true)};
    EXPECT_EQ(serviceNameForSid(services, 0x20), "first");
    EXPECT_EQ(serviceNameForSid(services, 0x40), "second");
    EXPECT_EQ(serviceNameForSid(services, 0x10), "");  // only an inactive service lists it
    EXPECT_EQ(serviceNameForSid(services, 0x99), "");
    EXPECT_EQ(serviceNameForSid({}, 0x20), "");
}

TEST(PanelIop, MetricsTextJoinsDecimalAndHexValues) {
    // The third member selects hexadecimal. The last value is 2^64 - 1, which would print as -1 if
    // it were handled as signed.
    const std::vector<IopServiceMetric> metrics = {
        {"reported_version", 0x310, true}, {"version_queries", 12, false}, {"zero", 0, true},
        {"big", 0xFFFFFFFFFFFFFFFFull, false}};
    EXPECT_EQ(metricsText(metrics),
              "reported_version=0x310, version_queries=12, zero=0x0, big=18446744073709551615");
    EXPECT_EQ(metricsText({}), "");
}

// The module table is process-wide: each test leaves it empty.
struct ModuleTableReset {
    // Clearing here as well as in the destructor gives a known start whatever ran before; the
    // destructor also runs when a failed ASSERT leaves the test early.
    ModuleTableReset() { clear(); }
    ~ModuleTableReset() { clear(); }
    static void clear() {
        SifModuleTable& t = sifModuleTable();
        // Held for the whole reset, so another holder of the mutex cannot see the records emptied
        // while keys and order are still filled.
        std::lock_guard lock(t.mutex);
        t.records.clear();
        t.keys.clear();
        t.order.clear();
        t.nextId = 1;
        t.moduleLogs = 0;
    }
};

TEST(PanelIop, ModuleCopyIsSortedByIdWithItsCounters) {
    ModuleTableReset reset;
    {
        // The inner block releases the mutex before the copy is taken and before the guard's
        // destructor locks it again.
        SifModuleTable& t = sifModuleTable();
        std::lock_guard lock(t.mutex);
        // The ids go in unsorted, and only id 5 is marked as not loaded, so the flag can be
        // followed to its sorted place, rows[1]. keys and order stay empty, so the rows have to
        // come from records.
        for (int32_t id : {7, 2, 11, 5}) t.records[id] = SifModuleRecord{id, "p", "k", 1, id != 5};
        t.nextId = 12;
        t.moduleLogs = 24;
    }
    // Both outputs start at values other than the stored 24 and 12, so a copy that forgot to write
    // them would fail.
    uint32_t logs = 0;
    int32_t nextId = 0;
    const auto rows = copySifModules(logs, nextId);
    // An ASSERT, because the indexing below would read past the end of a shorter result.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(rows[1].id, 5);
    EXPECT_EQ(rows[2].id, 7);
    EXPECT_EQ(rows[3].id, 11);
    EXPECT_FALSE(rows[1].loaded);
    EXPECT_EQ(logs, 24u);
    EXPECT_EQ(nextId, 12);
}

struct RpcStateReset {
    RpcStateReset() { clear(); }
    ~RpcStateReset() { clear(); }
    static void clear() {
        sif_rpc::SifRpcState& s = sif_rpc::sifRpcState();
        std::lock_guard lock(s.mutex);
        s.initialized = false;
        s.clients.clear();
        s.servers.clear();
        s.nextId = 1;
        s.packetIndex = s.serverIndex = s.activeQueue = 0;
        s.history = {};
        // Sequence numbers start over with this counter; the history test relies on it when it
        // expects 300 appends to end at sequence 300.
        s.historyCounter = 0;
    }
};

// Writes consecutive 32-bit words in host byte order from a byte offset. Nothing checks the range,
// so address + 4 * words.size() must fit in ram; five words at 0x2000 fill 0x2000 to 0x2013.
void putWords(std::vector<uint8_t>& ram, uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        std::memcpy(&ram[address], &w, 4);
        address += 4;
    }
}

TEST(PanelSifRpc, CaptureCopiesRecordsInsideGuestRamOnlyAndSorts) {
    RpcStateReset reset;
    // 32 MB, so the last valid address is 0x01FFFFFF. captureSifRpc gets only a base pointer and
    // no size, so the buffer has to span the whole guest RAM.
    std::vector<uint8_t> ram(32u << 20, 0);
    putWords(ram, 0x2000, {0x80000400, 0x00123450, 0x00200000, 64, 0x00123460});
    putWords(ram, 0x3000, {0x1F00000, 7, 0xFFFFFFFF, 0, 0x12, 0x00200000, 0x00210000, 0, 0, 0x2000});
    {
        sif_rpc::SifRpcState& s = sif_rpc::sifRpcState();
        std::lock_guard lock(s.mutex);
        s.initialized = true;
        s.nextId = 3;
        s.serverIndex = 2;
        // The second member is the guest address of the record. 0 means there is none, even though
        // address 0 lies inside RAM.
        s.servers[0x80000480] = sif_rpc::RpcServerEntry{0x80000480, 0, false, 0};          // no record
        s.servers[0x80000400] = sif_rpc::RpcServerEntry{0x80000400, 0x2000, false, 0};
        s.servers[0x80001300] = sif_rpc::RpcServerEntry{0x80001300, 0x01FFFFD0, false, 0};  // runs past RAM
        s.clients[0x3000] = sif_rpc::RpcClientState{true, 0x12, 0x80000400};
        // Only 16 bytes remain from here to the end of RAM, while the ten words checked for client
        // 0x3000 already take 40.
        s.clients[0x01FFFFF0] = sif_rpc::RpcClientState{false, 0, 0x80001300};               // runs past RAM
        // Nothing was written at 0x1000, yet the record counts as present below: the address range
        // decides, not the content.
        s.clients[0x1000] = sif_rpc::RpcClientState{false, 0, 0x99};
    }
    const SifRpcCapture c = captureSifRpc(ram.data());
    EXPECT_EQ(c.initialized, 1);
    EXPECT_EQ(c.nextId, 3u);
    EXPECT_EQ(c.serverIndex, 2u);
    ASSERT_EQ(c.servers.size(), 3u);
    EXPECT_EQ(c.servers[0].sid, 0x80000400u);
    EXPECT_TRUE(c.servers[0].recordPresent);
    EXPECT_EQ(c.servers[0].record[1], 0x00123450u);
    EXPECT_EQ(c.servers[0].record[3], 64u);
    EXPECT_EQ(c.servers[1].sid, 0x80000480u);
    EXPECT_FALSE(c.servers[1].recordPresent);
    EXPECT_EQ(c.servers[2].sid, 0x80001300u);
    EXPECT_FALSE(c.servers[2].recordPresent);  // 68 bytes from 0x01FFFFD0 leave RAM
    ASSERT_EQ(c.clients.size(), 3u);
    EXPECT_EQ(c.clients[0].client, 0x1000u);
    EXPECT_TRUE(c.clients[0].recordPresent);
    EXPECT_EQ(c.clients[1].client, 0x3000u);
    EXPECT_EQ(c.clients[1].busy, 1);
    EXPECT_EQ(c.clients[1].record[4], 0x12u);
    EXPECT_EQ(c.clients[1].record[9], 0x2000u);
    EXPECT_EQ(c.clients[2].client, 0x01FFFFF0u);
    EXPECT_FALSE(c.clients[2].recordPresent);
    EXPECT_EQ(c.clients[2].record[0], 0u);

    // Without guest RAM no record is read, and the map's own values still come through.
    const SifRpcCapture none = captureSifRpc(nullptr);
    ASSERT_EQ(none.clients.size(), 3u);
    // This is client 0x3000, whose record was read in the first capture; only the null pointer
    // makes it absent now.
    EXPECT_FALSE(none.clients[1].recordPresent);
    EXPECT_EQ(none.clients[1].lastRpc, 0x12u);
}

TEST(PanelRpcHistory, HexBytesAndFlagsText) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x10};
    // The separator stands between bytes only, unlike padDataLine, which also ends with a space.
    EXPECT_EQ(formatHexBytes(bytes, 3), "00 AB 10");
    EXPECT_EQ(formatHexBytes(bytes, 0), "");
    // Names follow bit order, joined by commas without spaces. Value 32 is bit 5, which has no
    // name and adds nothing, so all 32 bits set still give just eight names.
    const struct {
        uint32_t flags;
        const char* text;
    } cases[] = {{0, ""},
                 {(1u << 0) | (1u << 6) | (1u << 8), "nowait,unhandled,fallback-zero"},
                 {8, "bad-client"},
                 {32, ""},
                 {0xFFFFFFFFu, "nowait,hle,callback,bad-client,server,unhandled,fallback-copy,fallback-zero"}};
    for (const auto& c : cases) EXPECT_EQ(rpcFlagsText(c.flags), c.text) << c.flags;
}

TEST(PanelRpcHistory, FiltersKeepCallRpcRowsAsTheOptionsSay) {
    sif_rpc::RpcHistoryEntry init, call, unhandled, nullOp;
    init.operation = "InitRpc";
    call.operation = "CallRpc";
    unhandled.operation = "CallRpc";
    unhandled.flags = sif_rpc::history_flag::kUnhandled;
    // A null operation must not be compared as a string. The unhandled flag does not rescue such a
    // row: it shows only in the history with both options off.
    nullOp.operation = nullptr;
    nullOp.flags = sif_rpc::history_flag::kUnhandled;
    const struct {
        const sif_rpc::RpcHistoryEntry* event;
        // With its option on, the tracer keeps only CallRpc rows flagged unhandled; with it off,
        // plain CallRpc rows too. Either history option alone already drops the InitRpc row and
        // the one without a name.
        bool tracerDefault, tracerAll, historyNone, historyOnlyCall, historyHide, historyBoth;
    } cases[] = {
        {&init, false, false, true, false, false, false},
        {&call, false, true, true, true, true, true},
        {&unhandled, true, true, true, true, true, true},
        {&nullOp, false, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tracerRowShown(*c.event, true), c.tracerDefault);
        EXPECT_EQ(tracerRowShown(*c.event, false), c.tracerAll);
        EXPECT_EQ(historyRowShown(*c.event, false, false), c.historyNone);
        EXPECT_EQ(historyRowShown(*c.event, true, false), c.historyOnlyCall);
        EXPECT_EQ(historyRowShown(*c.event, false, true), c.historyHide);
        EXPECT_EQ(historyRowShown(*c.event, true, true), c.historyBoth);
    }
}

TEST(PanelRpcHistory, CopyHoldsTheNewest256NewestFirst) {
    RpcStateReset reset;
    // Starts at 99 so that the 0 expected after the first call proves the output is written even
    // when the history is empty.
    uint64_t nextSeq = 99;
    EXPECT_TRUE(copyRpcEvents(nextSeq).empty());
    EXPECT_EQ(nextSeq, 0u);
    // 300 appends overflow the 256 kept entries by 44, so sequences 1 to 44 are gone and the copy
    // runs from 300 down to 45. nextSeq comes back equal to the newest entry's sequence.
    for (int i = 0; i < 300; ++i) {
        sif_rpc::RpcHistoryEntry e;
        e.operation = i % 2 ? "CallRpc" : "BindRpc";
        sif_rpc::appendRpcHistory(e);
    }
    const auto events = copyRpcEvents(nextSeq);
    EXPECT_EQ(nextSeq, 300u);
    ASSERT_EQ(events.size(), 256u);
    EXPECT_EQ(events.front().sequence, 300u);
    EXPECT_EQ(events.back().sequence, 45u);
    for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].sequence + 1, events[i - 1].sequence);
}

TEST(PanelPad, PressedListNamesHeldButtonsInBitOrder) {
    // A clear bit means held: 0xBFFF clears bit 14, Cross, and 0xAFFE clears bits 0, 12 and 14,
    // giving Select, Triangle, Cross.
    const struct {
        uint16_t word;
        const char* list;
    } cases[] = {{0xFFFF, "none"},
                 {0xBFFF, "Cross"},
                 {0xAFFE, "Select, Triangle, Cross"},
                 {0x7FFF, "Square"},
                 {0x0000, "Select, L3, R3, Start, Up, Right, Down, Left, L2, R2, L1, R1, Triangle, Circle, "
                          "Cross, Square"}};
    for (const auto& c : cases) EXPECT_EQ(pressedButtonList(c.word), c.list) << std::hex << c.word;
}

TEST(PanelPad, DataLineIs32HexPairsEachWithASpace) {
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i * 9);
    const std::string line = padDataLine(bytes);
    // 32 bytes at three characters each, two digits and a space, make 96, so the last byte starts
    // at offset 93.
    ASSERT_EQ(line.size(), 96u);
    EXPECT_EQ(line.substr(0, 12), "00 09 12 1B ");
    EXPECT_EQ(line.substr(93), "17 ");  // 31 * 9 = 279 = 0x117, the low byte
}

TEST(PanelFileCd, EmptyPathRuleAndDescriptorOrder) {
    EXPECT_EQ(pathOrEmpty(""), "<empty>");
    // The percent sign has to come back as it is, neither doubled nor dropped.
    EXPECT_EQ(pathOrEmpty("/a/100%"), "/a/100%");
    // Descriptors compare as signed numbers: -1 sorts first, where an unsigned comparison would
    // put it last.
    const auto files = sortedOpenFiles({{5, "host0", "b"}, {-1, "x", "y"}, {3, "cdrom0", "a"}});
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].fd, -1);
    EXPECT_EQ(files[1].fd, 3);
    EXPECT_EQ(files[2].fd, 5);
}

}  // namespace
