// One headless ImGui frame per tab with a full state: the frame must balance (ImGui asserts a
// Begin/End or table mismatch), and the lines the tab draws carry the values of the state.
#include <gtest/gtest.h>

#include <stdexcept>

#include "headless_imgui.h"
#include "panel/engine_panel.h"
#include "panel/panel_table.h"
#include "panel/panel_tabs.h"
#include "panel/panel_tabs_later.h"
#include "runtime/engine_log.h"
#include "runtime/ps2_runtime.h"

namespace {

// Fills plain snapshot structs by hand, hands them to the draw functions inside a headless frame
// and searches the text that the frame logged. Most tests use settledFrame, whose second pass has
// the table sizes from the first. The tests that start from a real runtime check the gathering
// step as well, and the last ones cover the window around the tabs and a tab that throws. A wrong
// value fails an expectation, while an unbalanced frame stops the program in ImGui's assertion.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Both arguments appear twice in the expansion, so pass plain values without side effects. The
// whole text is printed on failure, because the missing part alone does not show what was drawn
// instead.
#define EXPECT_DRAWN(text, part) EXPECT_TRUE(has(text, part)) << "missing: " << (part) << "\n" << (text)
#define EXPECT_NOT_DRAWN(text, part) EXPECT_FALSE(has(text, part)) << "unexpected: " << (part) << "\n" << (text)

// Shared by the CPU, threads and kernel tests, so a changed number here must be followed in the
// strings they expect.
EeSchedulerSnapshot fullScheduler() {
    EeSchedulerSnapshot s;
    s.eeCycles = 100;
    s.sliceEnd = 65636;
    s.nextTimedCycle = 0;
    // Must equal the id of the running row below, since the CPU tab looks up the current thread's
    // state and pc through it.
    s.currentThreadId = 3;
    EeThreadRow waiting;
    waiting.id = 2;
    waiting.state = 2;
    waiting.waitKind = 2;
    waiting.waitId = 3;
    waiting.stack = 0x00180000;
    waiting.stackSize = 0x4000;
    waiting.priority = 10;
    waiting.initPriority = 20;
    EeThreadRow running;
    running.id = 3;
    running.pc = 0x00100008;
    running.nestingDepth = 1;
    // A state without a name must be drawn as a question mark; the CPU test expects "?/NONE" for
    // this thread.
    running.state = 9;  // outside the table
    s.threads = {waiting, running};
    s.semaphores = {EeSemaRow{3, 0, 1, 2}};
    s.eventFlags = {EeEventFlagRow{2, 0x0F, 0x01, 0x200, 1}};
    return s;
}

TEST(PanelTabFrames, CpuTabShowsTheRunningThreadAndThe128BitRegisters) {
    HeadlessImGui imgui;
    CpuTabData data;
    data.snapshot = fullScheduler();
    R5900Context context{};
    // With all four 32-bit words at 1, the expected 0x00000001_00000001 is found whichever way the
    // words are ordered.
    for (uint32_t& w : context.gpr[5].w) w = 1;
    context.cop0Status = 0x70030C13;
    // Only the address is stored, so context has to outlive both settled frames below.
    data.context = &context;
    std::string text = imgui.settledFrame([&] { drawCpuTabFrom(data, true); });
    EXPECT_DRAWN(text, "Runtime: running");
    EXPECT_DRAWN(text, "EE executor: scheduler");
    EXPECT_DRAWN(text, "(thread 3: ?/NONE)");
    // The test never sets a pc in context; this value is the one in the running thread's row.
    EXPECT_DRAWN(text, "PC: 0x00100008");
    EXPECT_DRAWN(text, "0x00000001_00000001");
    EXPECT_DRAWN(text, "Status=0x70030C13 Cause=0x00000000");

    // "Registers" unticked: no register table and no COP0 line; the button and hint remain.
    text = imgui.settledFrame([&] { drawCpuTabFrom(data, false); });
    EXPECT_NOT_DRAWN(text, "r31");
    EXPECT_NOT_DRAWN(text, "COP0");
    EXPECT_DRAWN(text, "Copy PC/RA/SP/GP");
    EXPECT_DRAWN(text, "best-effort");
}

TEST(PanelTabFrames, ThreadsAndKernelTabsListTheSnapshot) {
    HeadlessImGui imgui;
    const EeSchedulerSnapshot s = fullScheduler();
    std::string text = imgui.settledFrame([&] { drawThreadsTabFrom(s); });
    EXPECT_DRAWN(text, "Threads: 2 running=3");
    EXPECT_DRAWN(text, "EE cycle: 100  slice end: 65636  next event: 0");
    EXPECT_DRAWN(text, "SEMA");
    // The stack address is drawn in hex but its size in decimal: 0x4000 becomes 16384.
    EXPECT_DRAWN(text, "0x00180000/16384");
    EXPECT_DRAWN(text, "10/20");
    text = imgui.settledFrame([&] { drawKernelTabFrom(s); });
    EXPECT_DRAWN(text, "Semaphores");
    EXPECT_DRAWN(text, "Event flags");
    EXPECT_DRAWN(text, "0x0000000F");
    EXPECT_DRAWN(text, "0x00000200");
    // Empty snapshot: zeros and header rows only.
    text = imgui.settledFrame([&] { drawThreadsTabFrom(EeSchedulerSnapshot{}); });
    EXPECT_DRAWN(text, "Threads: 0 running=0");
}

// Gives the tab one example of each shape it must cope with: several service ids, a single one and
// none, counters in hex and in decimal, a diagnostic of several lines, and modules that are loaded
// and not loaded.
IopSifTabData fullIopSif() {
    IopSifTabData d;
    d.iop.services = {
        IopServiceStatus{"MCSERV", {0x80000400, 0x80000480}, true, {{"unknown_rpc_logs", 2, false}}},
        IopServiceStatus{"dbcman", {0x80001300}, false, {{"reported_version", 0x310, true}, {"version_queries", 1, false}}},
        IopServiceStatus{"libsd", {0x80000701}, true, {}},
        IopServiceStatus{"nosids", {}, true, {{"a", 1, false}, {"b", 2, false}}}};
    d.iop.diagnostics = {"[IOP:HLE] fallback module='x'", "thread 1 RUN\nrpc servers:\nmodules: a@0x1"};
    d.modules = {SifModuleRow{1, "cdrom0:\\MODULES\\SIO2MAN.IRX;1", "modules/sio2man.irx", 2, true},
                 SifModuleRow{4, "iopbuf:fnv64:0123456789abcdef", "iopbuf:fnv64:0123456789abcdef", 0, false}};
    d.moduleLogs = 3;
    // Module ids and RPC ids are counted apart. This 5 shows up in the module line, and the 2 in
    // d.rpc.nextId in the RPC line.
    d.nextModuleId = 5;
    d.rpc.initialized = 1;
    d.rpc.nextId = 2;
    SifServerRow server;
    server.sid = 0x80000400;
    server.sd = 0x01F10000;
    server.recordPresent = true;
    // Words 10 and 11 of the record are drawn as one address/size pair, 0x00200000/64.
    server.record[10] = 0x00200000;
    server.record[11] = 64;
    d.rpc.servers = {server};
    SifClientRow client;
    client.client = 0x00123400;
    client.sid = 0x80000400;
    client.busy = 1;
    client.lastRpc = 0x12;
    d.rpc.clients = {client};
    return d;
}

TEST(PanelTabFrames, IopSifTabShowsModulesServicesAndRpcState) {
    HeadlessImGui imgui;
    const IopSifTabData d = fullIopSif();
    const std::string text = imgui.settledFrame([&] { drawIopSifTabFrom(d); });
    EXPECT_DRAWN(text, "Tracked modules: 2 loaded=1 nextId=5 moduleLogs=3");
    EXPECT_DRAWN(text, "modules/sio2man.irx");
    EXPECT_DRAWN(text, "cdrom0:\\MODULES\\SIO2MAN.IRX;1");
    EXPECT_DRAWN(text, "0x80000480");
    EXPECT_DRAWN(text, "reported_version=0x310, version_queries=1");
    EXPECT_DRAWN(text, "rpc servers:");
    EXPECT_DRAWN(text, "initialized=1 servers=1 clients=1 nextId=2 packetIndex=0 serverIndex=0 activeQueue=0x00000000");
    EXPECT_DRAWN(text, "0x00200000/64");
    EXPECT_DRAWN(text, "0x01F10000");
}

TEST(PanelTabFrames, RpcHistoryTabShowsTracerAndHistoryWithTheirFilters) {
    HeadlessImGui imgui;
    sif_rpc::RpcHistoryEntry init, call;
    init.sequence = 1;
    init.operation = "InitRpc";
    init.pc = 0x00100100;
    call.sequence = 2;
    call.operation = "CallRpc";
    call.sid = 0x80000701;
    call.sendBuffer = 0x12A000;
    call.sendSize = 64;
    call.flags = sif_rpc::history_flag::kNoWait | sif_rpc::history_flag::kUnhandled;
    // Limits the dump to the first three bytes. Byte 0 keeps its default, so the text is 00 AB 10.
    call.sendCaptured = 3;
    call.sendBytes[1] = 0xAB;
    call.sendBytes[2] = 0x10;
    // The newer event comes first, so the list is not in sequence order.
    const std::vector<sif_rpc::RpcHistoryEntry> events = {call, init};
    // The call's sid matches this service, which lets the tab show the name libsd beside the
    // number.
    const std::vector<IopServiceStatus> services = {IopServiceStatus{"libsd", {0x80000701}, true, {}}};
    std::string text = imgui.settledFrame([&] { drawRpcHistoryTabFrom(events, 2, services); });
    EXPECT_DRAWN(text, "RPC events: 2 captured, nextSeq=2");
    EXPECT_DRAWN(text, "0x0012A000/64");
    EXPECT_DRAWN(text, "00 AB 10");
    EXPECT_DRAWN(text, "nowait,unhandled");
    EXPECT_DRAWN(text, "| 1 | InitRpc |");
    EXPECT_DRAWN(text, "libsd");
    // The filter lives outside the frame and outlasts this test, so it is put back right after
    // drawing; otherwise later tests would draw a filtered list.
    rpcHistoryView().onlyCallRpc = true;
    text = imgui.settledFrame([&] { drawRpcHistoryTabFrom(events, 2, services); });
    rpcHistoryView().onlyCallRpc = false;
    EXPECT_NOT_DRAWN(text, "| InitRpc |");
}

TEST(PanelTabFrames, PadTabShowsTheInjectedStateAndBothPorts) {
    HeadlessImGui imgui;
    PadSnapshot s;
    s.injectedActive = 1;
    // A pressed button is a 0 bit. The inverse of 0xAFFE is 0x5001, with bits 0, 12 and 14 set:
    // Select, Cross and Triangle.
    s.injectedButtons = 0xAFFE;
    // Only this stick value is changed, so lx is drawn as 16 while the other three stay at their
    // centre of 128.
    s.injectedSticks[2] = 0x10;  // lx
    s.ports[1].lastFromInjected = 1;
    s.ports[1].lastFromHost = 1;
    // Marks the byte at index 31, so finding "00 5A " shows that the dump reaches that far.
    s.ports[1].lastStatus[31] = 0x5A;
    const std::string text = imgui.settledFrame([&] { drawPadTabFrom(s); });
    EXPECT_DRAWN(text, "override=1 readLogCount=0");
    EXPECT_DRAWN(text, "override buttons=0xAFFE lx=16 ly=128 rx=128 ry=128");
    EXPECT_DRAWN(text, "override pressed: Select, Triangle, Cross");
    EXPECT_DRAWN(text, "fallback");
    EXPECT_DRAWN(text, "override");
    EXPECT_DRAWN(text, "port=1 slot=0 ok=0 data:");
    EXPECT_DRAWN(text, "00 5A ");
}

TEST(PanelTabFrames, FileCdTabShowsPathsFilesDiscAndCard) {
    HeadlessImGui imgui;
    FileCdTabData d;
    d.paths.elfPath = "/games/SLES_604.17";
    d.files = {{3, "cdrom0", "cdrom0:\\DATA.BIN;1"}};
    // The disc and card parts start from the live module state and are then adjusted, so the
    // default values expected below hold only while nothing else in the process has changed that
    // state.
    d.cd = snapshotCdState();
    // A size of 0 still takes one sector: start 0x00100000 plus 1 gives the end 0x00100001.
    d.cd.files = {CdSnapshotFile{"data/empty.bin", "/games/DATA/EMPTY.BIN", 0, 0x00100000, 1}};
    d.card = snapshotMemoryCardState();
    d.card.ports[1].hostRoot.clear();
    const std::string text = imgui.settledFrame([&] { drawFileCdTabFrom(d); });
    EXPECT_DRAWN(text, "ELF: /games/SLES_604.17");
    EXPECT_DRAWN(text, "CD image: <empty>");
    EXPECT_DRAWN(text, "initialized=0 cwdDevice=host0");
    EXPECT_DRAWN(text, "host cwd: <empty>");
    EXPECT_DRAWN(text, "Open VFS descriptors: 1");
    EXPECT_DRAWN(text, "cdrom0:\\DATA.BIN;1");
    EXPECT_DRAWN(text, "endLbn=0xFFFFFFFF nextPseudoLbn=0x00100000");
    EXPECT_DRAWN(text, "0x00100001");  // End LBN of a 0-byte file: one sector
    EXPECT_DRAWN(text, "lastCmd=0x0 lastResult=0 nextFd=1 cvCursor=0 openFiles=0");
    EXPECT_DRAWN(text, "<empty>");
}

TEST(PanelTabFrames, EveryTabGathersFromAFreshRuntimeInABalancedFrame) {
    HeadlessImGui imgui;
    PS2Runtime runtime;
    DebugPanelState state;
    // All tabs share one window and one frame, so a Begin without its End in one of them would
    // upset those that follow.
    const std::string text = imgui.settledFrame([&] {
        drawCpuTab(state, &runtime);
        drawThreadsTab(&runtime);
        drawKernelTab(&runtime);
        drawIopSifTab(&runtime);
        drawRpcHistoryTab(&runtime);
        drawPadTab();
        drawFileCdTab(&runtime);
        drawGsPanel(&runtime);
        drawDmaIoTab(&runtime);
        drawLogsTab(&runtime);
        drawMemoryTab(state, &runtime);
    });
    EXPECT_DRAWN(text, "MCSERV");
    EXPECT_DRAWN(text, "dbcman");
    EXPECT_DRAWN(text, "reported_version=0x310");
    EXPECT_DRAWN(text, "override pressed: none");
    // The whole window with its menu and tab bar, the CPU tab selected.
    imgui.settledFrame([&] { drawPanelWindow(&state, &runtime); });
}

TEST(PanelFrame, TheWindowOpensAt780By620AndACollapsedWindowSubmitsNoBars) {
    HeadlessImGui imgui;
    DebugPanelState state;
    // A single frame is enough, because only the window's first size and flags are checked. The
    // null runtime also has to be accepted.
    imgui.frame([&] { drawPanelWindow(&state, nullptr); });
    ImGuiWindow* window = ImGui::FindWindowByName("Runtime Debugger");
    // An assertion rather than an expectation, since the lines below read through the pointer.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 780.0f);
    EXPECT_EQ(window->Size.y, 620.0f);
    EXPECT_TRUE(window->Flags & ImGuiWindowFlags_MenuBar);

    // The new context makes itself current, so the window starts here without the size and state
    // it had in the first one.
    HeadlessImGui collapsed;
    const std::string text = collapsed.settledFrame([&] {
        ImGui::SetNextWindowCollapsed(true);
        drawPanelWindow(&state, nullptr);
    });
    EXPECT_NOT_DRAWN(text, "EE executor");
    // Collapsing the window must not count as closing it.
    EXPECT_EQ(state.open, 1);
}

TEST(PanelFrame, AnExceptionInsideATabIsShownAndLoggedOnceAndTheFrameGoesOn) {
    HeadlessImGui imgui;
    auto throwing = [] {
        panel_table::Table table{"t", 2, panel_table::kPlain, 0.0f, {"a", "b"}};
        panel_table::row();
        panel_table::cell("%d", 1);
        // Thrown while the table is still open. The table has to be ended as the stack unwinds,
        // before the failure message is drawn, or the frame would not balance.
        throw std::length_error("vector");
    };
    // The engine log is shared by the whole process, so only the lines added after this point are
    // counted.
    const size_t before = engineLogSnapshot().size();
    std::string text;
    // The tab fails in each of the three frames: the message must still be on screen in the last
    // one, but the log may hold it once only.
    for (int i = 0; i < 3; ++i) {
        text = imgui.frame([&] {
            if (ImGui::BeginTabBar("bar", 0)) {
                drawPanelTab("Boom", throwing);
                ImGui::EndTabBar();
            }
            // Drawn only if the exception was stopped inside drawPanelTab and the tab bar was
            // closed properly.
            ImGui::Text("after the tab bar");
        });
    }
    EXPECT_DRAWN(text, "This tab failed: vector");
    EXPECT_DRAWN(text, "after the tab bar");
    const auto log = engineLogSnapshot();
    size_t lines = 0;
    for (size_t i = before; i < log.size(); ++i) lines += has(log[i].line, "[panel] tab \"Boom\" failed: vector");
    EXPECT_EQ(lines, 1u);
}

}  // namespace
