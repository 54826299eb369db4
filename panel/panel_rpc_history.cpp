// The RPC History tab: the last 256 SIF RPC events as a tracer of the calls (by default the
// unhandled ones, with the first bytes of their buffers) and as the full history.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "panel/panel_table.h"
#include "panel/panel_tabs.h"
#include "runtime/ps2_runtime.h"

// Shows the recorded SIF RPC events twice: as a tracer of calls with previews of their buffers,
// and as a wide table of the recorded fields. drawRpcHistoryTab first gathers the service list
// and, through copyRpcEvents, a sorted copy of the ring, and then draws from these without holding
// the state mutex. tracerRowShown and historyRowShown decide row by row what each table shows,
// from options kept in a static view.
std::string formatHexBytes(const uint8_t* bytes, uint32_t count) {
    std::string text;
    if (bytes == nullptr) return text;
    text.reserve(count * 3);
    // Room for two digits and the NUL; the separator is added apart, so 0A and FF give "0A FF"
    // with no trailing space.
    char digits[3];
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) text += ' ';
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string rpcFlagsText(uint32_t flags) {
    // The words come out in table order, not in the order of the bit values: kHle and kNoWait
    // together give "nowait,hle". A set bit without an entry here is left out of the text.
    static constexpr struct {
        uint32_t bit;
        const char* word;
    } kWords[] = {{sif_rpc::history_flag::kNoWait, "nowait"},       {sif_rpc::history_flag::kHle, "hle"},
                  {sif_rpc::history_flag::kCallback, "callback"},   {sif_rpc::history_flag::kBadClient, "bad-client"},
                  {sif_rpc::history_flag::kServer, "server"},       {sif_rpc::history_flag::kUnhandled, "unhandled"},
                  {sif_rpc::history_flag::kFallbackCopy, "fallback-copy"}, {sif_rpc::history_flag::kFallbackZero, "fallback-zero"}};
    std::string text;
    for (const auto& w : kWords) {
        if (!(flags & w.bit)) continue;
        if (!text.empty()) text += ',';
        text += w.word;
    }
    return text;
}

bool isCallRpc(const sif_rpc::RpcHistoryEntry& event) {
    // The pointer may be null, so it is tested before strcmp, which compares the text and not the
    // address.
    return event.operation != nullptr && std::strcmp(event.operation, "CallRpc") == 0;
}

bool tracerRowShown(const sif_rpc::RpcHistoryEntry& event, bool onlyUnhandled) {
    // Other operations never reach the tracer, even with "Only unhandled" off.
    return isCallRpc(event) && (!onlyUnhandled || (event.flags & sif_rpc::history_flag::kUnhandled) != 0);
}

bool historyRowShown(const sif_rpc::RpcHistoryEntry& event, bool onlyCallRpc, bool hideBindRegisterInit) {
    // Calls always pass. Either option alone is enough to hide everything else, so other events
    // show only while both are off.
    return isCallRpc(event) || (!onlyCallRpc && !hideBindRegisterInit);
}

std::vector<sif_rpc::RpcHistoryEntry> copyRpcEvents(uint64_t& nextSeq) {
    std::vector<sif_rpc::RpcHistoryEntry> events;
    {
        sif_rpc::SifRpcState& state = sif_rpc::sifRpcState();
        std::lock_guard lock(state.mutex);
        // Read under the same lock as the slots, so the counter and the copied events belong
        // together.
        nextSeq = state.historyCounter;
        // Reserving for the whole ring up front keeps the vector from growing again and again
        // while the mutex is held.
        events.reserve(sif_rpc::kHistorySize);
        // A sequence of 0 marks a slot that was never filled.
        for (const sif_rpc::RpcHistoryEntry& slot : state.history)
            if (slot.sequence != 0) events.push_back(slot);
    }
    // Once the ring has wrapped, slot order is no longer age order: slots holding 257, 2, 3 become
    // 257, 3, 2. The lock is already released here, so sorting does not hold up the writers.
    std::sort(events.begin(), events.end(),
              [](const sif_rpc::RpcHistoryEntry& a, const sif_rpc::RpcHistoryEntry& b) { return a.sequence > b.sequence; });
    return events;
}

RpcHistoryView& rpcHistoryView() {
    static RpcHistoryView view;
    return view;
}

void drawRpcHistoryTabFrom(const std::vector<sif_rpc::RpcHistoryEntry>& events, uint64_t nextSeq,
                           const std::vector<IopServiceStatus>& services) {
    RpcHistoryView& view = rpcHistoryView();
    ImGui::Text("RPC events: %zu captured, nextSeq=%llu", events.size(), static_cast<unsigned long long>(nextSeq));
    ImGui::TextDisabled("Ring buffer fed by SifInitRpc/SifBindRpc/SifRegisterRpc/SifCallRpc.");
    ImGui::Checkbox("Only CallRpc", &view.onlyCallRpc);
    ImGui::SameLine(0.0f, -1.0f);
    ImGui::Checkbox("Hide bind/register/init", &view.hideBindRegisterInit);
    ImGui::SeparatorText("IOP/RPC tracer");
    ImGui::TextDisabled("Unhandled rows are RPC calls that no HLE service or EE server callback consumed; the "
                        "runtime used copy/zero fallback.");
    ImGui::Checkbox("Only unhandled", &view.onlyUnhandled);

    // Clamped by the writers already; kept inside the 16-byte previews whatever a slot holds.
    auto preview = [](const uint8_t* bytes, uint32_t length) { return formatHexBytes(bytes, std::min<uint32_t>(length, 16)); };

    // Only the "Only unhandled" option acts on this table; the two checkboxes at the top of the
    // tab act on the history table below.
    if (panel_table::Table table{"iop_rpc_tracer", 9, panel_table::kScrollingProportional, 220.0f,
                                 {"Seq", "SID", "Name", "Rpc#", "PC", "Send", "Recv", "Send[0..15]", "Recv[0..15]"}}) {
        for (const sif_rpc::RpcHistoryEntry& e : events) {
            if (!tracerRowShown(e, view.onlyUnhandled)) continue;
            panel_table::row();
            panel_table::cell("%llu", static_cast<unsigned long long>(e.sequence));
            panel_table::cell("0x%08X", e.sid);
            // The name is looked up when the row is drawn, so it tells which service serves the
            // SID now, not which one did when the event was recorded.
            panel_table::cellText(serviceNameForSid(services, e.sid));
            panel_table::cell("0x%08X", e.rpcNumber);
            panel_table::cell("0x%08X", e.pc);
            panel_table::cell("0x%08X/%u", e.sendBuffer, e.sendSize);
            panel_table::cell("0x%08X/%u", e.receiveBuffer, e.receiveSize);
            // Shows the captured bytes, at most 16: a capture of 4 gives four pairs, one of 20
            // gives sixteen. The size in the Send column is a separate field and can be larger.
            panel_table::cellText(preview(e.sendBytes, e.sendCaptured));
            panel_table::cellText(preview(e.receiveBytes, e.receiveCaptured));
        }
    }
    // The cells below must be emitted in the order of these 20 labels, since each call simply
    // moves on to the next column.
    if (panel_table::Table table{"rpc_history", 20, panel_table::kScrollingProportional, 360.0f,
                                 {"Seq", "Op", "TID", "PC", "RA", "SID", "Name", "Rpc#", "Client", "Server", "Send",
                                  "SSize", "Recv", "RSize", "ResultPtr", "Mode", "EndFunc", "EndParam", "Sema",
                                  "Flags"}}) {
        for (const sif_rpc::RpcHistoryEntry& e : events) {
            if (!historyRowShown(e, view.onlyCallRpc, view.hideBindRegisterInit)) continue;
            panel_table::row();
            panel_table::cell("%llu", static_cast<unsigned long long>(e.sequence));
            // A null operation gives an empty cell. isCallRpc does not count such an event as a
            // call, so its row shows only with both history options off.
            panel_table::cellText(e.operation != nullptr ? e.operation : "");
            // The cast makes the argument match %u, because cell hands its arguments unchanged to
            // a printf-style function.
            panel_table::cell("%u", static_cast<uint32_t>(e.threadId));
            panel_table::cell("0x%08X", e.pc);
            panel_table::cell("0x%08X", e.ra);
            panel_table::cell("0x%08X", e.sid);
            panel_table::cellText(serviceNameForSid(services, e.sid));
            panel_table::cell("0x%08X", e.rpcNumber);
            panel_table::cell("0x%08X", e.client);
            panel_table::cell("0x%08X", e.server);
            panel_table::cell("0x%08X", e.sendBuffer);
            panel_table::cell("%u", e.sendSize);
            panel_table::cell("0x%08X", e.receiveBuffer);
            panel_table::cell("%u", e.receiveSize);
            panel_table::cell("0x%08X", e.resultPointer);
            panel_table::cell("0x%08X", e.mode);
            panel_table::cell("0x%08X", e.endFunction);
            panel_table::cell("0x%08X", e.endParameter);
            panel_table::cell("0x%08X", e.semaphore);
            panel_table::cellText(rpcFlagsText(e.flags));
        }
    }
}

void drawRpcHistoryTab(PS2Runtime* runtime) {
    IopStatusSnapshot iop;
    // Without a runtime the snapshot keeps its defaults, but the events are still shown, because
    // the ring is reached through sifRpcState() and not through the runtime.
    if (runtime != nullptr) iop = runtime->iopStatusSnapshot();
    uint64_t nextSeq = 0;
    const std::vector<sif_rpc::RpcHistoryEntry> events = copyRpcEvents(nextSeq);
    drawRpcHistoryTabFrom(events, nextSeq, iop.services);
}
