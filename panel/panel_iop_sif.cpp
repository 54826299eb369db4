// The IOP/SIF tab: the modules the guest loaded through the SIF module calls, the built-in IOP
// services with their counters and the IOP's notes, and the EE side's SIF RPC servers and
// clients with copies of their guest records.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kernel/module_calls.h"
#include "panel/panel_table.h"
#include "panel/panel_tabs.h"
#include "runtime/ps2_runtime.h"
#include "storage/guest_paths.h"

namespace {

// Copies a guest record only when every byte of it lies in guest RAM or the scratchpad.
template <size_t Words>
bool copyGuestRecord(uint8_t* rdram, uint32_t address, std::array<uint32_t, Words>& record) {
    // Address 0 counts as no record. On failure the destination is left untouched, so a row that
    // starts zeroed stays zeroed.
    if (rdram == nullptr || address == 0) return false;
    const uint8_t* host = ps2RangeToHostPtr(rdram, address, Words * 4);
    if (host == nullptr) return false;
    // memcpy makes no demand on the alignment of the host address.
    std::memcpy(record.data(), host, Words * 4);
    return true;
}

}  // namespace

// Copies the rows and both counters under one lock, so that they describe the same moment. The
// inner block ends the lock before sorting, and the caller then draws from the copy without
// holding it.
std::vector<SifModuleRow> copySifModules(uint32_t& moduleLogs, int32_t& nextId) {
    std::vector<SifModuleRow> rows;
    {
        SifModuleTable& table = sifModuleTable();
        std::lock_guard lock(table.mutex);
        // Reserving up front avoids repeated reallocation while the mutex is held.
        rows.reserve(table.records.size());
        for (const auto& [id, record] : table.records)
            rows.push_back(SifModuleRow{id, record.path, record.key, record.refs, record.loaded});
        moduleLogs = table.moduleLogs;
        nextId = table.nextId;
    }
    // Sorting by id gives the table a fixed order whatever order the records are stored in.
    std::sort(rows.begin(), rows.end(), [](const SifModuleRow& a, const SifModuleRow& b) { return a.id < b.id; });
    return rows;
}

// Copies the RPC state and the guest records it points to under the state's mutex, then sorts
// after releasing it. A null rdram still yields the server and client rows, with recordPresent
// false in each.
SifRpcCapture captureSifRpc(uint8_t* rdram) {
    SifRpcCapture capture;
    {
        sif_rpc::SifRpcState& state = sif_rpc::sifRpcState();
        std::lock_guard lock(state.mutex);
        capture.initialized = state.initialized ? 1 : 0;
        capture.nextId = state.nextId;
        capture.packetIndex = state.packetIndex;
        capture.serverIndex = state.serverIndex;
        capture.activeQueue = state.activeQueue;
        capture.servers.reserve(state.servers.size());
        for (const auto& [sid, entry] : state.servers) {
            SifServerRow row;
            row.sid = sid;
            row.sd = entry.block;
            // A server's guest record lies at the block address kept in its entry, whereas a
            // client's record lies at the address that is itself the key of the clients map.
            row.recordPresent = copyGuestRecord(rdram, row.sd, row.record);
            capture.servers.push_back(row);
        }
        capture.clients.reserve(state.clients.size());
        for (const auto& [client, entry] : state.clients) {
            SifClientRow row;
            row.client = client;
            row.busy = entry.busy ? 1 : 0;
            row.lastRpc = entry.lastRpc;
            row.sid = entry.sid;
            row.recordPresent = copyGuestRecord(rdram, client, row.record);
            capture.clients.push_back(row);
        }
    }
    std::sort(capture.servers.begin(), capture.servers.end(),
              [](const SifServerRow& a, const SifServerRow& b) { return a.sid < b.sid; });
    std::sort(capture.clients.begin(), capture.clients.end(),
              [](const SifClientRow& a, const SifClientRow& b) { return a.client < b.client; });
    return capture;
}

// Inactive services are skipped, and the first active one that lists the SID wins. An unknown SID
// gives an empty string, which leaves the Name cell blank.
std::string serviceNameForSid(const std::vector<IopServiceStatus>& services, uint32_t sid) {
    for (const IopServiceStatus& service : services) {
        if (!service.active) continue;
        if (std::find(service.sids.begin(), service.sids.end(), sid) != service.sids.end()) return service.name;
    }
    return {};
}

// Joins the metrics as name=value pairs: calls = 3 in decimal and mask = 255 in hex give "calls=3,
// mask=0xff". An empty list gives an empty string, which the services table replaces with "-".
std::string metricsText(const std::vector<IopServiceMetric>& metrics) {
    std::string text;
    for (const IopServiceMetric& m : metrics) {
        if (!text.empty()) text += ", ";
        // The longest 64-bit value needs 20 decimal digits, or 18 characters as hex with its
        // prefix, so 32 bytes also leave room for the terminator.
        char value[32];
        std::snprintf(value, sizeof value, m.hex ? "0x%" PRIx64 : "%" PRIu64, m.value);
        text += m.name;
        text += '=';
        text += value;
    }
    return text;
}

// Works only on the captured copies and takes no lock. The server list is used twice: to tell
// which service SIDs the EE side serves, and for its own table.
void drawIopSifTabFrom(const IopSifTabData& data) {
    ImGui::SeparatorText("IOP / SIF modules");
    // Rows whose loaded flag is false stay in the table and in the tracked total, so this count
    // can be lower than the total.
    const size_t loaded = static_cast<size_t>(
        std::count_if(data.modules.begin(), data.modules.end(), [](const SifModuleRow& r) { return r.loaded; }));
    ImGui::Text("Tracked modules: %zu loaded=%zu nextId=%d moduleLogs=%u", data.modules.size(), loaded,
                data.nextModuleId, data.moduleLogs);
    ImGui::TextDisabled("This table is fed by SifLoadModule/SifLoadModuleBuffer/SifStopModule tracking.");
    if (panel_table::Table table{"iop_modules", 5, panel_table::kScrolling, 180.0f,
                                 {"ID", "Loaded", "Refs", "Key", "Path"}}) {
        for (const SifModuleRow& m : data.modules) {
            panel_table::row();
            panel_table::cell("%d", m.id);
            panel_table::cell("%s", m.loaded ? "yes" : "no");
            panel_table::cell("%u", m.refs);
            panel_table::cellText(m.key);
            panel_table::cellText(m.path);
        }
    }

    ImGui::SeparatorText("vexaIOP HLE services");
    if (panel_table::Table table{"iop_hle_services", 5, panel_table::kPlain, 0.0f,
                                 {"Service", "Active", "SID", "EE server", "Metrics"}}) {
        for (const IopServiceStatus& service : data.iop.services) {
            const char* active = service.active ? "yes" : "no";
            // A service without SIDs still gets one row, which shows the number of its metrics
            // rather than their text. The continue skips nothing else, as the loop below would
            // have no SID to visit.
            if (service.sids.empty()) {
                panel_table::row();
                panel_table::cellText(service.name);
                panel_table::cellText(active);
                panel_table::cellText("-");
                panel_table::cellText("-");
                panel_table::cell("%zu", service.metrics.size());
                continue;
            }
            // One row per SID: a service with two SIDs takes two rows that repeat its name, state
            // and metrics.
            for (uint32_t sid : service.sids) {
                // Compares with the servers captured for this frame, so "yes" means that the SID
                // was registered on the EE side at that capture.
                const bool eeServer = std::any_of(data.rpc.servers.begin(), data.rpc.servers.end(),
                                                  [sid](const SifServerRow& s) { return s.sid == sid; });
                const std::string metrics = service.metrics.empty() ? std::string("-") : metricsText(service.metrics);
                panel_table::row();
                panel_table::cellText(service.name);
                panel_table::cellText(active);
                panel_table::cell("0x%08X", sid);
                panel_table::cellText(eeServer ? "yes" : "no");
                panel_table::cellText(metrics);
            }
        }
    }
    // The note is passed as an argument, not as the format, so a percent sign in it prints as it
    // is.
    for (const std::string& note : data.iop.diagnostics) ImGui::TextDisabled("%s", note.c_str());

    const SifRpcCapture& rpc = data.rpc;
    const std::vector<IopServiceStatus>& services = data.iop.services;
    ImGui::SeparatorText("SIF RPC state");
    ImGui::Text("initialized=%u servers=%zu clients=%zu nextId=%u packetIndex=%u serverIndex=%u activeQueue=0x%08X",
                rpc.initialized, rpc.servers.size(), rpc.clients.size(), rpc.nextId, rpc.packetIndex,
                rpc.serverIndex, rpc.activeQueue);
    if (panel_table::Table table{"rpc_servers", 10, panel_table::kScrolling, 180.0f,
                                 {"SID", "Name", "sd*", "func", "buf", "size", "cfunc", "queue", "recv", "rpc#"}}) {
        for (const SifServerRow& s : rpc.servers) {
            const auto& r = s.record;  // all 0 when the record is absent
            panel_table::row();
            panel_table::cell("0x%08X", s.sid);
            panel_table::cellText(serviceNameForSid(services, s.sid));
            panel_table::cell("0x%08X", s.sd);
            // The indices count 32-bit words of the guest's server record: word 1 is at byte 4,
            // word 16 at byte 64.
            panel_table::cell("0x%08X", r[1]);
            panel_table::cell("0x%08X", r[2]);
            // The cast shows the size as signed, so 0xFFFFFFFF reads -1.
            panel_table::cell("%d", static_cast<int32_t>(r[3]));
            panel_table::cell("0x%08X", r[4]);
            panel_table::cell("0x%08X", r[16]);
            // Two words share the cell, the first in hex and the second as a signed decimal.
            panel_table::cell("0x%08X/%d", r[10], static_cast<int32_t>(r[11]));
            panel_table::cell("%d", static_cast<int32_t>(r[9]));
        }
    }
    if (panel_table::Table table{"rpc_clients", 9, panel_table::kScrolling, 160.0f,
                                 {"client*", "SID", "Name", "Busy", "LastRpc", "cmd", "buf", "cbuf", "server*"}}) {
        for (const SifClientRow& c : rpc.clients) {
            // The client record has its own layout, so the same index means something else than in
            // the server table: word 9 is the rpc number there and the server pointer here, word 4
            // is cfunc there and cmd here.
            const auto& r = c.record;
            panel_table::row();
            panel_table::cell("0x%08X", c.client);
            panel_table::cell("0x%08X", c.sid);
            panel_table::cellText(serviceNameForSid(services, c.sid));
            panel_table::cell("%u", static_cast<unsigned>(c.busy));
            panel_table::cell("0x%08X", c.lastRpc);
            panel_table::cell("0x%08X", r[4]);
            panel_table::cell("0x%08X", r[5]);
            panel_table::cell("0x%08X", r[6]);
            panel_table::cell("0x%08X", r[9]);
        }
    }
}

// The module and RPC tables are reached without the runtime, so a null runtime still shows them;
// only the services, the notes and the guest record copies are then lacking. Each capture releases
// its lock before the next begins, so the sections may differ slightly in time.
void drawIopSifTab(PS2Runtime* runtime) {
    IopSifTabData data;
    if (runtime != nullptr) data.iop = runtime->iopStatusSnapshot();
    data.modules = copySifModules(data.moduleLogs, data.nextModuleId);
    data.rpc = captureSifRpc(runtime != nullptr ? runtime->memory.getRDRAM() : nullptr);
    drawIopSifTabFrom(data);
}
