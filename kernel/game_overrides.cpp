// The per-executable override registry and the resolver from handler names to host handlers.
#include "kernel/game_overrides.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/kernel_host.h"
#include "kernel/ps2_syscalls.h"
#include "kernel/unimplemented_stubs.h"
#include "runtime/engine_log.h"

namespace {

struct NamedHandler {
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
};

// The library-routine handlers built so far, by their names in kStubHandlerNames.
constexpr NamedHandler kStubHandlers[] = {
#define GVR_NAMED_PLACEHOLDER(name) {#name, ps2_stubs::name},
    GVR_PLACEHOLDER_STUBS(GVR_NAMED_PLACEHOLDER)
#undef GVR_NAMED_PLACEHOLDER
};

template <size_t N>
OverrideHandler handlerFor(std::string_view entry, const NamedHandler (&handlers)[N]) {
    for (const NamedHandler& named : handlers)
        if (named.name == entry) return named.handler;
    return nullptr;
}

struct Registry {
    std::mutex mutex;
    std::vector<GameOverrideDescriptor> descriptors;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool sameNameIgnoringCase(const char* expected, const std::string& actual) {
    const size_t n = std::strlen(expected);
    if (n != actual.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(expected[i])) !=
            std::tolower(static_cast<unsigned char>(actual[i])))
            return false;
    return true;
}

}  // namespace

void registerGameOverride(const GameOverrideDescriptor& descriptor) {
    if (!descriptor.apply) {
        std::fprintf(stderr, "[game_overrides] ignoring descriptor with null apply callback.\n");
        return;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.descriptors.push_back(descriptor);
}

void applyGameOverrides(PS2Runtime* runtime, const std::string& executablePath, uint32_t entry,
                        uint32_t crc32, bool crcValid) {
    std::vector<GameOverrideDescriptor> descriptors;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        descriptors = r.descriptors;
    }
    if (descriptors.empty()) return;

    std::string name = std::filesystem::path(executablePath).filename().string();
    if (name.empty()) name = executablePath;

    size_t applied = 0;
    for (const GameOverrideDescriptor& d : descriptors) {
        if (!d.apply) continue;
        if (d.executable && d.executable[0] != '\0' && !sameNameIgnoringCase(d.executable, name)) continue;
        if (d.entryPoint != 0 && d.entryPoint != entry) continue;
        if (d.crc32 != 0 && (d.crc32 != crc32 || !crcValid)) continue;
        RUNTIME_LOG("[game_overrides] applying '" << (d.name && d.name[0] ? d.name : "unnamed") << "'\n");
        d.apply(*runtime);
        ++applied;
    }
    if (applied > 0) RUNTIME_LOG("[game_overrides] applied " << applied << " matching override(s).\n");
}

OverrideHandler resolveOverrideHandler(std::string_view name) {
    if (std::string_view entry = matchHandlerName(name, kSyscallHandlerNames); !entry.empty())
        return handlerFor(entry, kSyscallHandlers);
    if (std::string_view entry = matchHandlerName(name, kStubHandlerNames); !entry.empty())
        return handlerFor(entry, kStubHandlers);
    return nullptr;
}

bool bindOverrideHandler(PS2Runtime* runtime, uint32_t address, std::string_view name) {
    OverrideHandler handler = resolveOverrideHandler(name);
    if (!handler) {
        std::fprintf(stderr, "[game_overrides] unresolved handler '%.*s' for address 0x%x\n",
                     static_cast<int>(name.size()), name.data(), address);
        return false;
    }
    return kernel_host::replaceGuestFunction(runtime, address, handler);
}
