// The per-executable override registry and the resolver from handler names to host handlers.
#include "kernel/game_overrides.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "film/mpeg_stubs.h"
#include "kernel/kernel_host.h"
#include "kernel/alarms.h"
#include "kernel/event_flags.h"
#include "kernel/game_clock.h"
#include "kernel/elf_part_loader.h"
#include "kernel/file_calls.h"
#include "kernel/gs_osd_calls.h"
#include "kernel/interrupts.h"
#include "kernel/memory_calls.h"
#include "kernel/module_calls.h"
#include "kernel/ps2_syscalls.h"
#include "kernel/semaphores.h"
#include "kernel/sif_commands.h"
#include "kernel/sif_rpc.h"
#include "kernel/sound_remote.h"
#include "kernel/unimplemented_stubs.h"
#include "runtime/engine_log.h"
#include "input/pad.h"
#include "storage/cd_calls.h"
#include "storage/memcard.h"
#include "stubs/ps2_stubs.h"

namespace {

// Connects names to host functions and applies per-executable overrides to a runtime. Descriptors
// are collected in one mutex-guarded registry, and applyGameOverrides runs the callback of each
// one whose file name, entry point and checksum conditions fit the loaded executable. To replace a
// guest function by name, bindOverrideHandler resolves the name through two constant tables,
// kernel calls first and library routines second, and installs the handler found at the given
// guest address. Registration must come before applyGameOverrides for a descriptor to take part in
// that run.
struct NamedHandler {
    // A view, not a copy. The tables fill it from string literals, which live as long as the
    // program.
    std::string_view name;
    OverrideHandler handler;
};

// The kernel handlers built so far, by their names in kSyscallHandlerNames.
constexpr NamedHandler kSyscallHandlers[] = {
    {"FlushCache", ps2_syscalls::FlushCache},
    {"iFlushCache", ps2_syscalls::iFlushCache},
    {"ResetEE", ps2_syscalls::ResetEE},
    {"SetMemoryMode", ps2_syscalls::SetMemoryMode},
    {"InitThread", ps2_syscalls::InitThread},
    {"CreateThread", ps2_syscalls::CreateThread},
    {"DeleteThread", ps2_syscalls::DeleteThread},
    {"StartThread", ps2_syscalls::StartThread},
    {"ExitThread", ps2_syscalls::ExitThread},
    {"ExitDeleteThread", ps2_syscalls::ExitDeleteThread},
    {"TerminateThread", ps2_syscalls::TerminateThread},
    {"SuspendThread", ps2_syscalls::SuspendThread},
    {"ResumeThread", ps2_syscalls::ResumeThread},
    {"GetThreadId", ps2_syscalls::GetThreadId},
    {"ReferThreadStatus", ps2_syscalls::ReferThreadStatus},
    {"iReferThreadStatus", ps2_syscalls::iReferThreadStatus},
    {"SleepThread", ps2_syscalls::SleepThread},
    {"WakeupThread", ps2_syscalls::WakeupThread},
    {"iWakeupThread", ps2_syscalls::iWakeupThread},
    {"CancelWakeupThread", ps2_syscalls::CancelWakeupThread},
    {"iCancelWakeupThread", ps2_syscalls::iCancelWakeupThread},
    {"ChangeThreadPriority", ps2_syscalls::ChangeThreadPriority},
    {"iChangeThreadPriority", ps2_syscalls::iChangeThreadPriority},
    {"RotateThreadReadyQueue", ps2_syscalls::RotateThreadReadyQueue},
    {"iRotateThreadReadyQueue", ps2_syscalls::iRotateThreadReadyQueue},
    {"ReleaseWaitThread", ps2_syscalls::ReleaseWaitThread},
    {"iReleaseWaitThread", ps2_syscalls::iReleaseWaitThread},
    {"SetSyscall", ps2_syscalls::SetSyscall},
    {"EnableCache", ps2_syscalls::EnableCache},
    {"DisableCache", ps2_syscalls::DisableCache},
    {"SetupThread", ps2_syscalls::SetupThread},
    {"InitTLB", ps2_syscalls::InitTLB},
    {"GetThreadTLS", ps2_syscalls::GetThreadTLS},
    {"RegisterExitHandler", ps2_syscalls::RegisterExitHandler},
    {"CreateSema", ps2_syscalls::CreateSema},
    {"DeleteSema", ps2_syscalls::DeleteSema},
    {"SignalSema", ps2_syscalls::SignalSema},
    {"iSignalSema", ps2_syscalls::iSignalSema},
    {"WaitSema", ps2_syscalls::WaitSema},
    {"PollSema", ps2_syscalls::PollSema},
    {"iPollSema", ps2_syscalls::iPollSema},
    {"ReferSemaStatus", ps2_syscalls::ReferSemaStatus},
    {"iReferSemaStatus", ps2_syscalls::iReferSemaStatus},
    {"CreateEventFlag", ps2_syscalls::CreateEventFlag},
    {"DeleteEventFlag", ps2_syscalls::DeleteEventFlag},
    {"SetEventFlag", ps2_syscalls::SetEventFlag},
    {"iSetEventFlag", ps2_syscalls::iSetEventFlag},
    {"ClearEventFlag", ps2_syscalls::ClearEventFlag},
    {"iClearEventFlag", ps2_syscalls::iClearEventFlag},
    {"WaitEventFlag", ps2_syscalls::WaitEventFlag},
    {"PollEventFlag", ps2_syscalls::PollEventFlag},
    {"iPollEventFlag", ps2_syscalls::iPollEventFlag},
    {"ReferEventFlagStatus", ps2_syscalls::ReferEventFlagStatus},
    {"iReferEventFlagStatus", ps2_syscalls::iReferEventFlagStatus},
    {"InitAlarm", ps2_syscalls::InitAlarm},
    {"SetAlarm", ps2_syscalls::SetAlarm},
    {"iSetAlarm", ps2_syscalls::iSetAlarm},
    {"CancelAlarm", ps2_syscalls::CancelAlarm},
    {"iCancelAlarm", ps2_syscalls::iCancelAlarm},
    {"ReleaseAlarm", ps2_syscalls::ReleaseAlarm},
    {"iReleaseAlarm", ps2_syscalls::iReleaseAlarm},
    {"AddIntcHandler", ps2_syscalls::AddIntcHandler},
    {"AddIntcHandler2", ps2_syscalls::AddIntcHandler2},
    {"RemoveIntcHandler", ps2_syscalls::RemoveIntcHandler},
    {"AddDmacHandler", ps2_syscalls::AddDmacHandler},
    {"AddDmacHandler2", ps2_syscalls::AddDmacHandler2},
    {"RemoveDmacHandler", ps2_syscalls::RemoveDmacHandler},
    {"EnableIntc", ps2_syscalls::EnableIntc},
    {"iEnableIntc", ps2_syscalls::iEnableIntc},
    {"DisableIntc", ps2_syscalls::DisableIntc},
    {"iDisableIntc", ps2_syscalls::iDisableIntc},
    {"EnableDmac", ps2_syscalls::EnableDmac},
    {"iEnableDmac", ps2_syscalls::iEnableDmac},
    {"DisableDmac", ps2_syscalls::DisableDmac},
    {"iDisableDmac", ps2_syscalls::iDisableDmac},
    {"GsSetCrt", ps2_syscalls::GsSetCrt},
    {"GsGetIMR", ps2_syscalls::GsGetIMR},
    {"iGsGetIMR", ps2_syscalls::iGsGetIMR},
    {"GsPutIMR", ps2_syscalls::GsPutIMR},
    {"iGsPutIMR", ps2_syscalls::iGsPutIMR},
    {"SetVSyncFlag", ps2_syscalls::SetVSyncFlag},
    {"GsSetVideoMode", ps2_syscalls::GsSetVideoMode},
    {"GetOsdConfigParam", ps2_syscalls::GetOsdConfigParam},
    {"SetOsdConfigParam", ps2_syscalls::SetOsdConfigParam},
    {"GetOsdConfigParam2", ps2_syscalls::GetOsdConfigParam2},
    {"SetOsdConfigParam2", ps2_syscalls::SetOsdConfigParam2},
    {"EndOfHeap", ps2_syscalls::EndOfHeap},
    {"GetMemorySize", ps2_syscalls::GetMemorySize},
    {"Deci2Call", ps2_syscalls::Deci2Call},
    {"QueryBootMode", ps2_syscalls::QueryBootMode},
    {"Copy", ps2_syscalls::Copy},
    {"GetEntryAddress", ps2_syscalls::GetEntryAddress},
    {"SetGsCrt", ps2_syscalls::GsSetCrt},
    {"SifStopModule", ps2_syscalls::SifStopModule},
    {"SifLoadModule", ps2_syscalls::SifLoadModule},
    {"SifInitRpc", ps2_syscalls::SifInitRpc},
    {"SifBindRpc", ps2_syscalls::SifBindRpc},
    {"SifCallRpc", ps2_syscalls::SifCallRpc},
    {"SifRegisterRpc", ps2_syscalls::SifRegisterRpc},
    {"SifCheckStatRpc", ps2_syscalls::SifCheckStatRpc},
    {"SifSetRpcQueue", ps2_syscalls::SifSetRpcQueue},
    {"SifRemoveRpcQueue", ps2_syscalls::SifRemoveRpcQueue},
    {"SifRemoveRpc", ps2_syscalls::SifRemoveRpc},
    {"sceSifCallRpc", ps2_syscalls::sceSifCallRpc},
    {"sceSifSendCmd", ps2_syscalls::sceSifSendCmd},
    {"sceRpcGetPacket", ps2_syscalls::sceRpcGetPacket},
    {"fioOpen", ps2_syscalls::fioOpen},
    {"fioClose", ps2_syscalls::fioClose},
    {"fioRead", ps2_syscalls::fioRead},
    {"fioWrite", ps2_syscalls::fioWrite},
    {"fioLseek", ps2_syscalls::fioLseek},
    {"fioMkdir", ps2_syscalls::fioMkdir},
    {"fioChdir", ps2_syscalls::fioChdir},
    {"fioRmdir", ps2_syscalls::fioRmdir},
    {"fioGetstat", ps2_syscalls::fioGetstat},
    {"fioRemove", ps2_syscalls::fioRemove},
    {"SifLoadElfPart", ps2_syscalls::SifLoadElfPart},
    {"sceSifLoadElf", ps2_syscalls::sceSifLoadElf},
    {"sceSifLoadElfPart", ps2_syscalls::sceSifLoadElfPart},
    {"sceSifLoadModule", ps2_syscalls::sceSifLoadModule},
    {"sceSifLoadModuleBuffer", ps2_syscalls::sceSifLoadModuleBuffer},
};

// The library-routine handlers built so far, by their names in kStubHandlerNames.
constexpr NamedHandler kStubHandlers[] = {
#define GVR_NAMED_PLACEHOLDER(name) {#name, ps2_stubs::name},
    GVR_PLACEHOLDER_STUBS(GVR_NAMED_PLACEHOLDER)
    GVR_LIBRARY_STUBS(GVR_NAMED_PLACEHOLDER)
    GVR_CD_STUBS(GVR_NAMED_PLACEHOLDER)
    GVR_SIF_COMMAND_STUBS(GVR_NAMED_PLACEHOLDER)
    GVR_MEMCARD_STUBS(GVR_NAMED_PLACEHOLDER)
    GVR_PAD_STUBS(GVR_NAMED_PLACEHOLDER)
    GVR_MPEG_STUBS(GVR_NAMED_PLACEHOLDER)
#undef GVR_NAMED_PLACEHOLDER
    {"sceSdRemote", ps2_stubs::sceSdRemote},
    {"sceSdRemoteInit", ps2_stubs::sceSdRemoteInit},
    {"sceSSyn_SetOutputMode", ps2_stubs::sceSSyn_SetOutputMode},
};

// The array is taken by reference so that its length N is deduced, and one function serves both
// tables without a separate count that could go stale when rows are added.
template <size_t N>
OverrideHandler handlerFor(std::string_view entry, const NamedHandler (&handlers)[N]) {
    // A linear search for exactly the same text, case included; if a name stood in two rows, the
    // first would win.
    for (const NamedHandler& named : handlers)
        if (named.name == entry) return named.handler;
    // Reached when a name is in the list of known names but has no row in the handler table.
    // Callers treat it like an unknown name.
    return nullptr;
}

// Holds descriptors in the order of registration, which is also the order in which matching ones
// are applied.
struct Registry {
    // Guards descriptors; held just long enough to add one or to copy the list.
    std::mutex mutex;
    std::vector<GameOverrideDescriptor> descriptors;
};

Registry& registry() {
    // Built on the first call, so a registration made while other static objects are still being
    // constructed finds a ready registry. The language makes this first construction thread-safe.
    static Registry r;
    return r;
}

// expected must not be null, because strlen reads it at once; the caller tests the pointer first.
bool sameNameIgnoringCase(const char* expected, const std::string& actual) {
    const size_t n = std::strlen(expected);
    // Comparing lengths first keeps the loop inside both strings and rules out a match on a
    // prefix, such as "GAME" against "GAME.ELF".
    if (n != actual.size()) return false;
    // The casts are needed because tolower is defined only for unsigned char values and EOF; a
    // plain char above 0x7F may be negative.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(expected[i])) !=
            std::tolower(static_cast<unsigned char>(actual[i])))
            return false;
    return true;
}

}  // namespace

void registerGameOverride(const GameOverrideDescriptor& descriptor) {
    // A descriptor without a callback could do nothing when matched, so it is reported and left
    // out, and the registry stays unchanged.
    if (!descriptor.apply) {
        std::fprintf(stderr, "[game_overrides] ignoring descriptor with null apply callback.\n");
        return;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The descriptor is copied, but its name and executable are pointers, so their texts must stay
    // valid for as long as overrides may be applied. Nothing filters duplicates: a descriptor
    // registered twice is applied twice.
    r.descriptors.push_back(descriptor);
}

void applyGameOverrides(PS2Runtime* runtime, const std::string& executablePath, uint32_t entry,
                        uint32_t crc32, bool crcValid) {
    std::vector<GameOverrideDescriptor> descriptors;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // Working on a copy lets the callbacks run with the mutex released, so an apply function
        // may itself call registerGameOverride without blocking on the lock. What it adds goes
        // into the registry and not into this copy, so it first counts in a later run.
        descriptors = r.descriptors;
    }
    if (descriptors.empty()) return;

    // Descriptors name the file alone, so the directories are cut off: "games/disc/MAIN.ELF" is
    // compared as "MAIN.ELF".
    std::string name = std::filesystem::path(executablePath).filename().string();
    // A path that ends in a separator has an empty file name; the whole path is then used for the
    // comparison.
    if (name.empty()) name = executablePath;

    size_t applied = 0;
    for (const GameOverrideDescriptor& d : descriptors) {
        if (!d.apply) continue;
        // A null or empty executable sets no condition. Otherwise the name must match in full
        // apart from upper and lower case, so "main.elf" fits "MAIN.ELF".
        if (d.executable && d.executable[0] != '\0' && !sameNameIgnoringCase(d.executable, name)) continue;
        // Zero means any entry point. With 0x100008 in the descriptor, an executable entered at
        // 0x100000 is passed over.
        if (d.entryPoint != 0 && d.entryPoint != entry) continue;
        // Zero means any checksum. A descriptor that does ask for one is skipped when the caller
        // could not compute it, even if the number passed happens to be equal. A descriptor with
        // no condition at all matches every executable.
        if (d.crc32 != 0 && (d.crc32 != crc32 || !crcValid)) continue;
        // Logged before the callback runs, so if an override stops the program, its name is the
        // last one announced here.
        RUNTIME_LOG("[game_overrides] applying '" << (d.name && d.name[0] ? d.name : "unnamed") << "'\n");
        // Every matching descriptor is applied, not just the first. If two of them change the same
        // thing, the later registration acts on what the earlier one left.
        d.apply(*runtime);
        ++applied;
    }
    if (applied > 0) RUNTIME_LOG("[game_overrides] applied " << applied << " matching override(s).\n");
}

OverrideHandler resolveOverrideHandler(std::string_view name) {
    // Kernel names come first, so a name matched by both lists resolves to the kernel handler. A
    // match here is final: if its handler is absent from the table the answer is null, and the
    // library list is not tried.
    if (std::string_view entry = matchHandlerName(name, kSyscallHandlerNames); !entry.empty())
        return handlerFor(entry, kSyscallHandlers);
    if (std::string_view entry = matchHandlerName(name, kStubHandlerNames); !entry.empty())
        return handlerFor(entry, kStubHandlers);
    // Neither list knows the name. The caller gets the same null as for a known name without a
    // handler.
    return nullptr;
}

// False means that nothing was resolved, or that the replacement itself answered false; only the
// first case prints a message here.
bool bindOverrideHandler(PS2Runtime* runtime, uint32_t address, std::string_view name) {
    OverrideHandler handler = resolveOverrideHandler(name);
    if (!handler) {
        // The length is passed with the text because a string_view need not end in a zero byte,
        // and a plain %s could read past it.
        std::fprintf(stderr, "[game_overrides] unresolved handler '%.*s' for address 0x%x\n",
                     static_cast<int>(name.size()), name.data(), address);
        return false;
    }
    // The address goes on unchecked by this function, and the answer of the replacement is
    // returned as it is, so callers should test it even for names they know to exist.
    return kernel_host::replaceGuestFunction(runtime, address, handler);
}
