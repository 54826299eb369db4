// The bodies of the panel's CPU, Threads, Kernel, IOP/SIF, RPC History, PAD and File/CD tabs, and
// the pure parts they draw from. Each body gathers its copies first (snapshots, or copies made
// under the owner's mutex), releases every lock, then draws from the copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "input/pad.h"
#include "iop/iop_facade.h"
#include "kernel/ee_scheduler.h"
#include "kernel/sif_rpc.h"
#include "storage/cd_loose_files.h"
#include "storage/guest_files.h"
#include "storage/memcard.h"
#include "storage/path_resolver.h"
#include "runtime/host_paths.h"

struct DebugPanelState;
class PS2Runtime;

void drawCpuTab(DebugPanelState& state, PS2Runtime* runtime);
void drawThreadsTab(PS2Runtime* runtime);
void drawKernelTab(PS2Runtime* runtime);
void drawIopSifTab(PS2Runtime* runtime);
void drawRpcHistoryTab(PS2Runtime* runtime);
void drawPadTab();
void drawFileCdTab(PS2Runtime* runtime);

// ---- CPU, Threads, Kernel --------------------------------------------------------------------

// "RUN" ... "DORMANT" and "NONE" ... "MPEG"; "?" outside the tables.
const char* threadStatusName(uint8_t status);
const char* waitKindName(uint8_t kind);

// Where the CPU tab's PC, RA, SP and GP come from: a snapshot row while the scheduler runs,
// else the registers the scheduler entered last (row null).
struct CpuPcSource {
    uint32_t pc = 0, ra = 0, sp = 0, gp = 0;
    const EeThreadRow* row = nullptr;
};
CpuPcSource chooseCpuPcSource(const EeSchedulerSnapshot& snapshot, bool inGuest, uint32_t lastPc,
                              uint32_t lastRa, uint32_t lastSp, uint32_t lastGp);
// "pc=0x%08X ra=0x%08X sp=0x%08X gp=0x%08X".
std::string cpuCopyText(uint32_t pc, uint32_t ra, uint32_t sp, uint32_t gp);

struct CpuTabData {
    bool stopRequested = false;
    bool inGuest = false;
    uint32_t lastPc = 0, lastRa = 0, lastSp = 0, lastGp = 0;
    EeSchedulerSnapshot snapshot;
    const R5900Context* context = nullptr;  // read in place, without a lock
};
void drawCpuTabFrom(const CpuTabData& data, bool registersShown);
void drawThreadsTabFrom(const EeSchedulerSnapshot& snapshot);
void drawKernelTabFrom(const EeSchedulerSnapshot& snapshot);

// ---- IOP/SIF ---------------------------------------------------------------------------------

struct SifModuleRow {
    int32_t id = 0;
    std::string path;
    std::string key;
    uint32_t refs = 0;
    bool loaded = false;
};

struct SifServerRow {
    uint32_t sid = 0;
    uint32_t sd = 0;
    bool recordPresent = false;
    std::array<uint32_t, 17> record{};
};

struct SifClientRow {
    uint32_t client = 0;
    uint8_t busy = 0;
    uint32_t lastRpc = 0;
    uint32_t sid = 0;
    bool recordPresent = false;
    std::array<uint32_t, 10> record{};
};

struct SifRpcCapture {
    uint8_t initialized = 0;
    uint32_t nextId = 0, packetIndex = 0, serverIndex = 0, activeQueue = 0;
    std::vector<SifServerRow> servers;  // by sid
    std::vector<SifClientRow> clients;  // by client address
};

struct IopSifTabData {
    IopStatusSnapshot iop;
    std::vector<SifModuleRow> modules;  // by id
    uint32_t moduleLogs = 0;
    int32_t nextModuleId = 1;
    SifRpcCapture rpc;
};

// The module table copied under its mutex, sorted by id.
std::vector<SifModuleRow> copySifModules(uint32_t& moduleLogs, int32_t& nextId);
// The SIF RPC state copied under its mutex, each record copied only when it lies wholly in guest
// RAM or the scratchpad; rows sorted by sid and by client address.
SifRpcCapture captureSifRpc(uint8_t* rdram);
// The name of the first active service that serves sid; empty when none does.
std::string serviceNameForSid(const std::vector<IopServiceStatus>& services, uint32_t sid);
// "name=value, ..." with hexadecimal values as 0x...; empty for no metrics.
std::string metricsText(const std::vector<IopServiceMetric>& metrics);
void drawIopSifTabFrom(const IopSifTabData& data);

// ---- RPC History -----------------------------------------------------------------------------

// Two upper-case hex digits per byte, single spaces between.
std::string formatHexBytes(const uint8_t* bytes, uint32_t count);
// "nowait,hle,callback,bad-client,server,unhandled,fallback-copy,fallback-zero" for the bits set.
std::string rpcFlagsText(uint32_t flags);
bool isCallRpc(const sif_rpc::RpcHistoryEntry& event);
bool tracerRowShown(const sif_rpc::RpcHistoryEntry& event, bool onlyUnhandled);
bool historyRowShown(const sif_rpc::RpcHistoryEntry& event, bool onlyCallRpc, bool hideBindRegisterInit);
// The ring's occupied slots, newest first, and the counter, copied under the state mutex.
std::vector<sif_rpc::RpcHistoryEntry> copyRpcEvents(uint64_t& nextSeq);

struct RpcHistoryView {
    bool onlyCallRpc = false;
    bool hideBindRegisterInit = false;
    bool onlyUnhandled = true;
};
RpcHistoryView& rpcHistoryView();  // the tab's options, for the life of the process
void drawRpcHistoryTabFrom(const std::vector<sif_rpc::RpcHistoryEntry>& events, uint64_t nextSeq,
                           const std::vector<IopServiceStatus>& services);

// ---- PAD -------------------------------------------------------------------------------------

// The names of the buttons held in an active-low word, ", "-separated; "none" when none is.
std::string pressedButtonList(uint16_t word);
// 32 bytes as "%02X " each (96 characters).
std::string padDataLine(const uint8_t* bytes);
void drawPadTabFrom(const PadSnapshot& snapshot);

// ---- File/CD ---------------------------------------------------------------------------------

// A path, or "<empty>" for an empty one.
std::string pathOrEmpty(const std::string& path);
struct FileCdTabData {
    HostPathConfig paths;
    PathResolverState resolver;
    std::vector<OpenGuestFileInfo> files;  // by fd
    CdSnapshot cd;
    McSnapshot card;
};
std::vector<OpenGuestFileInfo> sortedOpenFiles(std::vector<OpenGuestFileInfo> files);
void drawFileCdTabFrom(const FileCdTabData& data);
