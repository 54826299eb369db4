// The CPU tab (executor, PC/RA/SP/GP with their thread, the 128-bit registers, COP0) and the
// Threads and Kernel tabs (the scheduler's published threads, semaphores and event flags).
#include <cstdio>

#include "panel/engine_panel.h"
#include "panel/panel_table.h"
#include "panel/panel_tabs.h"
#include "runtime/guest_abi.h"
#include "runtime/ps2_runtime.h"

namespace {

// Turns a scheduler snapshot and the last guest registers kept by the runtime into three ImGui
// tabs. Each entry point that takes a PS2Runtime gathers the data and passes it to a "From"
// function, which draws from its argument alone and so also works on hand-made data. The register
// table is read live instead: the CPU tab's data holds a pointer to the runtime's main context,
// not a copy. The constant below is also the index of DORMANT in threadStatusName, so the two must
// stay equal.
constexpr uint8_t kDormant = 5;

// A null runtime or a null scheduler gives a value-initialised snapshot with no rows, so the tabs
// draw empty tables and need no null checks of their own.
EeSchedulerSnapshot schedulerSnapshot(PS2Runtime* runtime) {
    const EeScheduler* scheduler = runtime != nullptr ? runtime->scheduler() : nullptr;
    return scheduler != nullptr ? scheduler->snapshot() : EeSchedulerSnapshot{};
}

}  // namespace

// The status code is the array index, so the order of the names is fixed by the scheduler's codes.
// The bound 6 must change together with the array: 5 gives DORMANT, 6 gives "?".
const char* threadStatusName(uint8_t status) {
    static constexpr const char* kNames[] = {"RUN", "READY", "WAIT", "WAITSUSP", "SUSPEND", "DORMANT"};
    return status < 6 ? kNames[status] : "?";
}

// Indexed like threadStatusName, with its own bound of 7: kind 2 gives SEMA, kind 7 gives "?".
const char* waitKindName(uint8_t kind) {
    static constexpr const char* kNames[] = {"NONE", "SLEEP", "SEMA", "EVENT", "VSYNC", "EXTERNAL", "MPEG"};
    return kind < 7 ? kNames[kind] : "?";
}

// Falls back step by step: the last guest values, the current thread, the first thread that is not
// dormant, the first row. With thread 1 in state 5, thread 2 in state 2 and a current id of 9,
// thread 2 is chosen. The returned row points into the snapshot, so the snapshot must outlive the
// result.
CpuPcSource chooseCpuPcSource(const EeSchedulerSnapshot& snapshot, bool inGuest, uint32_t lastPc,
                              uint32_t lastRa, uint32_t lastSp, uint32_t lastGp) {
    // The null row tells the caller that the values belong to no particular thread. The empty
    // check also guards the front() call further down.
    if (inGuest || snapshot.threads.empty()) return CpuPcSource{lastPc, lastRa, lastSp, lastGp, nullptr};
    const EeThreadRow* chosen = nullptr;
    for (const EeThreadRow& row : snapshot.threads)
        if (row.id == snapshot.currentThreadId) {
            chosen = &row;
            break;
        }
    if (chosen == nullptr)
        for (const EeThreadRow& row : snapshot.threads)
            if (row.state != kDormant) {
                chosen = &row;
                break;
            }
    // Reached only when no row is the current thread and every row is dormant; the list is known
    // to be non-empty here.
    if (chosen == nullptr) chosen = &snapshot.threads.front();
    return CpuPcSource{chosen->pc, chosen->ra, chosen->sp, chosen->gp, chosen};
}

// Each value takes 13 characters, so the line is 4 * 13 + 3 = 55 long and fits the buffer with
// ample room.
std::string cpuCopyText(uint32_t pc, uint32_t ra, uint32_t sp, uint32_t gp) {
    char text[256] = {};
    std::snprintf(text, sizeof text, "pc=0x%08X ra=0x%08X sp=0x%08X gp=0x%08X", pc, ra, sp, gp);
    return text;
}

void drawCpuTabFrom(const CpuTabData& data, bool registersShown) {
    const CpuPcSource source =
        chooseCpuPcSource(data.snapshot, data.inGuest, data.lastPc, data.lastRa, data.lastSp, data.lastGp);
    ImGui::Text("Runtime: %s", data.stopRequested ? "stop requested" : "running");
    ImGui::Text("EE executor: %s", data.inGuest ? "guest" : "scheduler");
    // The thread label appears only when the values came from a thread row; the last guest values
    // carry no thread id.
    if (source.row != nullptr) {
        // A negative spacing makes ImGui use the style's normal gap between items.
        ImGui::SameLine(0.0f, -1.0f);
        ImGui::TextDisabled("(thread %d: %s/%s)", source.row->id, threadStatusName(source.row->state),
                            waitKindName(source.row->waitKind));
    }
    ImGui::Separator();
    ImGui::Text("%s: 0x%08X", "PC", source.pc);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Text("%s: 0x%08X", "RA", source.ra);
    ImGui::Text("%s: 0x%08X", "SP", source.sp);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Text("%s: 0x%08X", "GP", source.gp);
    if (ImGui::Button("Copy PC/RA/SP/GP"))
        ImGui::SetClipboardText(cpuCopyText(source.pc, source.ra, source.sp, source.gp).c_str());
    ImGui::TextDisabled("full context snapshot is best-effort while guest is running");
    // Everything above needs only the copied values; from here on a context is required, which is
    // absent without a runtime.
    if (!registersShown || data.context == nullptr) return;
    // This is a reference to the live registers, so rows drawn in one frame may come from
    // different moments while the guest runs.
    const R5900Context& ctx = *data.context;
    if (panel_table::Table table{"gpr", 4, panel_table::kPlain, 0.0f, {"Reg", "Lo32", "Hi32[1]", "Hi64[2:3]"}}) {
        for (int i = 0; i < 32; ++i) {
            const uint32_t* w = ctx.gpr[i].w;
            panel_table::row();
            panel_table::cell("r%d", i);
            panel_table::cell("0x%08X", w[0]);
            panel_table::cell("0x%08X", w[1]);
            // The higher word goes first so that the upper half reads as one number: w[2] = 1 and
            // w[3] = 2 print as 0x00000002_00000001.
            panel_table::cell("0x%08X_%08X", w[3], w[2]);
        }
    }
    ImGui::SeparatorText("COP0");
    ImGui::Text("Status=0x%08X Cause=0x%08X EPC=0x%08X Count=0x%08X Compare=0x%08X BadVAddr=0x%08X",
                ctx.cop0Status, ctx.cop0Cause, ctx.cop0Epc, ctx.cop0Count, ctx.cop0Compare, ctx.cop0BadVAddr);
}

void drawCpuTab(DebugPanelState& state, PS2Runtime* runtime) {
    const bool shown = state.registers != 0;
    CpuTabData data;
    const EeScheduler* scheduler = runtime != nullptr ? runtime->scheduler() : nullptr;
    data.inGuest = scheduler != nullptr && scheduler->isGuestRunning();
    data.snapshot = schedulerSnapshot(runtime);
    if (runtime != nullptr) {
        data.stopRequested = isStopRequested(runtime);
        // Relaxed loads keep each value whole but do not promise that the four belong to the same
        // moment, which is enough for a display.
        data.lastPc = runtime->lastGuestPc.load(std::memory_order_relaxed);
        data.lastRa = runtime->lastGuestRa.load(std::memory_order_relaxed);
        data.lastSp = runtime->lastGuestSp.load(std::memory_order_relaxed);
        data.lastGp = runtime->lastGuestGp.load(std::memory_order_relaxed);
        data.context = &runtime->mainContext;
    }
    drawCpuTabFrom(data, shown);
}

void drawThreadsTabFrom(const EeSchedulerSnapshot& snapshot) {
    ImGui::Text("Threads: %zu running=%d", snapshot.threads.size(), snapshot.currentThreadId);
    ImGui::Text("EE cycle: %llu  slice end: %llu  next event: %llu",
                static_cast<unsigned long long>(snapshot.eeCycles), static_cast<unsigned long long>(snapshot.sliceEnd),
                static_cast<unsigned long long>(snapshot.nextTimedCycle));
    // The cells of a row are written in header order, one for each of the 15 names; a new column
    // needs its name, its cell and the count changed together.
    panel_table::Table table{"threads", 15, panel_table::kScrolling, 320.0f,
                             {"ID", "Status", "Wait", "WaitId", "PC", "RA", "SP", "Ctx GP", "Entry", "Stack", "GP",
                              "Prio", "Wake", "Susp", "Inv"}};
    if (!table) return;
    for (const EeThreadRow& t : snapshot.threads) {
        panel_table::row();
        panel_table::cell("%d", t.id);
        panel_table::cell("%s", threadStatusName(t.state));
        panel_table::cell("%s", waitKindName(t.waitKind));
        panel_table::cell("%d", static_cast<int>(t.waitId));
        panel_table::cell("0x%08X", t.pc);
        panel_table::cell("0x%08X", t.ra);
        panel_table::cell("0x%08X", t.sp);
        panel_table::cell("0x%08X", t.gp);
        panel_table::cell("0x%08X", t.entry);
        // Base in hex, size in decimal: a stack at 0x00100000 of 4096 bytes reads 0x00100000/4096.
        panel_table::cell("0x%08X/%u", t.stack, t.stackSize);
        panel_table::cell("0x%08X", t.threadGp);
        panel_table::cell("%d/%d", t.priority, t.initPriority);
        panel_table::cell("%u", t.wakeupCount);
        panel_table::cell("%d", static_cast<int>(t.suspendCount));
        panel_table::cell("%u", t.nestingDepth);
    }
}

void drawThreadsTab(PS2Runtime* runtime) { drawThreadsTabFrom(schedulerSnapshot(runtime)); }

// Draws one row per semaphore and event flag. The "-" and "0" cells are fixed text, not snapshot
// values; they hold their columns so that later cells stay under their headers.
void drawKernelTabFrom(const EeSchedulerSnapshot& snapshot) {
    ImGui::SeparatorText("Semaphores");
    if (panel_table::Table table{"semas", 7, panel_table::kPlain, 0.0f,
                                 {"ID", "Count", "Max", "Init", "Waiters", "Attr", "Deleted"}}) {
        for (const EeSemaRow& s : snapshot.semaphores) {
            panel_table::row();
            panel_table::cell("%d", s.id);
            panel_table::cell("%d", s.count);
            panel_table::cell("%d", s.maxCount);
            panel_table::cellText("-");
            panel_table::cell("%u", static_cast<unsigned>(s.waiters));
            panel_table::cellText("-");
            panel_table::cellText("0");
        }
    }
    ImGui::SeparatorText("Event flags");
    if (panel_table::Table table{"evf", 6, panel_table::kPlain, 0.0f,
                                 {"ID", "Bits", "Init", "Waiters", "Attr", "Deleted"}}) {
        for (const EeEventFlagRow& e : snapshot.eventFlags) {
            panel_table::row();
            panel_table::cell("%d", e.id);
            panel_table::cell("0x%08X", e.pattern);
            panel_table::cell("0x%08X", e.initPattern);
            panel_table::cell("%u", static_cast<unsigned>(e.waiters));
            panel_table::cell("0x%08X", e.attr);
            panel_table::cellText("0");
        }
    }
}

void drawKernelTab(PS2Runtime* runtime) { drawKernelTabFrom(schedulerSnapshot(runtime)); }
