// Import calls of IRX modules: the library handlers answered by host code (sysmem, loadcore,
// stdio, heaplib), the binding's own small rules, and calls that continue in another module's
// export.
#include <cstdio>

#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"

namespace vexa::iop::detail {

namespace {

// Answers a module's library calls in host code: bindImport tries the handlers by library name and
// function number, then falls back to an export that another module registered. The handlers here
// read arguments from r4 upwards and leave the result in r2; false from one means it did not serve
// the number and the search goes on. bindImport returns 0 when the host answered, 1 when pc now
// points into another module's export, and 2 when the call went unserved. Host handlers are tried
// before the registry, so they win over a module exporting the same library name.
bool named(const ImportStubInfo& stub, std::string_view name) {
    return iopLibraryNameEquals(stub.library, name);
}

constexpr uint32_t kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6;

}  // namespace

int IopEmulator::Impl::bindImport(const ImportStubInfo& stub, IopCpuState& c) {
    const uint16_t fn = stub.function;
    if (named(stub, "sysmem") && handleSysmem(fn, c)) return 0;
    // The drive gets the whole register file, so it reads the arguments and writes the result
    // there itself. A pending callback is collected only after a call the drive accepted; a
    // refused number goes on to the export search.
    if (named(stub, "cdvdman") && cdDrive->handleCdvdman(fn, std::span<uint32_t, 32>(c.r))) {
        // A completion runs the game's callback a little later, after those already due then.
        const PendingCdCallback done = cdDrive->takePendingCallback();
        if (done.pending)
            queueCdCallback(cycles + kIopCdCallbackDelay, {done.function, done.gp, done.reason});
        return 0;
    }
    if (named(stub, "loadcore") && handleLoadcore(fn, c)) return 0;
    if (bindKernelLibrary(stub, c)) return 0;
    if (named(stub, "secrman") && (fn == 4 || fn == 5)) {
        c.r[kV0] = 0;
        return 0;
    }
    if (named(stub, "modload") && fn == 13) {
        c.r[kV0] = 0;
        return 0;
    }
    // Each dmacman number ends here with 0, so an export registered under that name is not
    // reached.
    if (named(stub, "dmacman")) {
        c.r[kV0] = 0;
        return 0;
    }
    if (named(stub, "stdio") && handleStdio(fn, c)) return 0;
    // sysclib owns all its numbers: one it does not serve returns to the caller unreported.
    if (named(stub, "sysclib")) return handleSysclibImport(memory, fn, c) ? 0 : 2;
    if (named(stub, "heaplib") && handleHeaplib(fn, c)) return 0;

    if (const uint32_t address =
            libraryRegistry.findExport(stub.library, fn, stub.version | kIopSameMajorVersion)) {
        // Arguments and the return address stay as the caller set them, so the export returns to
        // the call site by itself. The delay-slot flag must be cleared: left set, the interpreter
        // would run one instruction of the export and then jump to the old branchTarget.
        c.pc = address;
        c.inDelaySlot = 0;
        return 1;
    }
    char line[128];
    std::snprintf(line, sizeof line, "[IOP] unhandled import %s:%u version=0x%x pc=0x%x",
                  stub.library.c_str(), fn, stub.version, c.pc);
    log(2, line);
    c.r[kV0] = 0;
    return 2;
}

// The kernel, SIF, timer, interrupt, vblank and device-driver libraries.
bool IopEmulator::Impl::bindKernelLibrary(const ImportStubInfo& stub, IopCpuState& c) {
    const uint16_t fn = stub.function;
    // A matching name returns its handler's own verdict. False for a number it does not serve
    // sends bindImport on to the registered exports, so a module can still supply the rest of a
    // library.
    if (named(stub, "thbase") || named(stub, "threadman")) return kernel.handleThreadman(fn, c, cycles);
    if (named(stub, "thsemap")) return kernel.handleThsemap(fn, c);
    if (named(stub, "thevent")) return kernel.handleThevent(fn, c);
    if (named(stub, "sifman")) return sif.handleSifman(fn, c);
    if (named(stub, "sifcmd")) return sif.handleSifcmd(fn, c);
    if (named(stub, "timrman")) return handleTimrmanImport(timers, fn, c, cycles);
    if (named(stub, "intrman")) return handleIntrmanImport(interruptTable, memory, fn, c, *this);
    if (named(stub, "vblank")) return handleVblankImport(kernel, vblank, fn, c, cycles);
    if (named(stub, "ioman")) return handleIomanImport(devices, memory, fn, c, *this);
    return false;
}

void IopEmulator::Impl::logGuestText(IopCpuState& c, const char* prefix, uint32_t address,
                                     uint32_t limit, uint32_t extra) {
    // The text is logged as it stands in guest memory, with no printf conversions expanded. The
    // result is its length plus extra: a text of three characters gives 3 through printf and 4
    // through puts, which passes 1.
    const std::string text = memory.readString(address, limit);
    log(1, prefix + text);
    c.r[kV0] = static_cast<uint32_t>(text.size()) + extra;
}

bool IopEmulator::Impl::handleStdio(uint16_t fn, IopCpuState& c) {
    // Text comes from r4, except for 9 and 14, where r4 holds the descriptor and the text address
    // is in r5.
    switch (fn) {
    case 4: logGuestText(c, "[IOP printf] ", c.r[kA0], 2048, 0); return true;
    case 5:
    case 10: c.r[kV0] = 0xFFFFFFFFu; return true;
    case 6: {
        const uint32_t ch = c.r[kA0] & 0xFF;
        log(1, std::string("[IOP putchar] ") + static_cast<char>(ch));
        c.r[kV0] = ch;
        return true;
    }
    case 7: logGuestText(c, "[IOP puts] ", c.r[kA0], 2048, 1); return true;
    case 8:
    case 13: c.r[kV0] = 0; return true;
    case 9: logGuestText(c, "[IOP fdprintf] ", c.r[kA1], 2048, 0); return true;
    case 11: c.r[kV0] = c.r[kA0] & 0xFF; return true;
    case 12: logGuestText(c, "[IOP fdputs] ", c.r[kA0], 2048, 0); return true;
    case 14: logGuestText(c, "[IOP vfdprintf] ", c.r[kA1], 2048, 0); return true;
    default: return false;
    }
}

bool IopEmulator::Impl::handleSysmem(uint16_t fn, IopCpuState& c) {
    switch (fn) {
    case 4:
        // Mode 2 asks for the block at the address in r6; other modes leave the place to the
        // allocator.
        c.r[kV0] = c.r[kA0] == 2 ? memory.allocate(c.r[kA1], 16, c.r[kA2])
                                 : memory.allocate(c.r[kA1], 16);
        return true;
    case 5: c.r[kV0] = memory.release(iopPhysicalAddress(c.r[kA0])) ? 0 : 0xFFFFFFFFu; return true;
    case 6: c.r[kV0] = kIopRamSize; return true;
    case 7:
    case 8: c.r[kV0] = memory.largestFreeBlock(); return true;
    case 9: {
        const auto block = memory.findBlock(iopPhysicalAddress(c.r[kA0]));
        // No block gives 0 here, while the size query below answers 0xFFFFFFFF.
        c.r[kV0] = block ? block->address : 0;
        return true;
    }
    case 10: {
        const auto block = memory.findBlock(iopPhysicalAddress(c.r[kA0]));
        c.r[kV0] = block ? block->size : 0xFFFFFFFFu;
        return true;
    }
    case 14: logGuestText(c, "[IOP Kprintf] ", c.r[kA0], 512, 0); return true;
    case 15: c.r[kV0] = 0; return true;
    default: return false;
    }
}

bool IopEmulator::Impl::handleHeaplib(uint16_t fn, IopCpuState& c) {
    switch (fn) {
    // A heap is represented by a 16-byte block whose address serves as its handle. The allocations
    // below take their size from r5 and draw on the common IOP memory, not on the handle in r4.
    case 4: c.r[kV0] = memory.allocate(16, 16); return true;
    case 5:
        if (c.r[kA0] != 0) memory.release(iopPhysicalAddress(c.r[kA0]));
        c.r[kV0] = 0;
        return true;
    case 6: c.r[kV0] = memory.allocate(c.r[kA1], 16); return true;
    case 7: c.r[kV0] = memory.release(iopPhysicalAddress(c.r[kA1])) ? 0 : 0xFFFFFFFFu; return true;
    case 8: c.r[kV0] = memory.largestFreeBlock(); return true;
    case 11: c.r[kV0] = 0; return true;
    case 15: {
        const auto block = memory.findBlock(iopPhysicalAddress(c.r[kA0]));
        c.r[kV0] = block ? block->size : 0xFFFFFFFFu;
        return true;
    }
    default: return false;
    }
}

bool IopEmulator::Impl::handleLoadcore(uint16_t fn, IopCpuState& c) {
    switch (fn) {
    case 3: case 4: case 5: case 8: case 9: case 12: case 13: case 14: case 15: case 16: case 17:
    case 20: case 21:
        c.r[kV0] = 0;
        return true;
    case 6:
    case 10: c.r[kV0] = libraryRegistry.registerLibrary(c.r[kA0]) ? 0 : 0xFFFFFFFFu; return true;
    case 7: c.r[kV0] = libraryRegistry.releaseLibrary(c.r[kA0]) ? 0 : 0xFFFFFFFFu; return true;
    case 11: {
        const uint32_t table = c.r[kA0];
        c.r[kV0] = 0;
        // The 20 header bytes, ending with the name, must fit below 0x200000: 0x1FFFEC is the last
        // address accepted, since 0x1FFFEC + 20 = 0x200000. A refused table leaves the result 0.
        if (table == 0 || iopPhysicalAddress(table) >= 0x1FFFED) return true;
        std::string name;
        // The name field is eight bytes and has no terminator when all eight are used, so the
        // count ends the loop too.
        for (uint32_t i = 0; i < 8; ++i) {
            const char ch = static_cast<char>(memory.read8(table + 12 + i));
            if (ch == 0) break;
            name.push_back(ch);
        }
        const uint32_t found =
            libraryRegistry.findLibraryAddress(name, memory.read16(table + 8) + kIopSameMajorVersion);
        // The result points past the 20-byte header of the library found, not at its start.
        if (found) c.r[kV0] = found + 20;
        return true;
    }
    case 27:
        c.r[kV0] = static_cast<uint32_t>(libraryRegistry.setLibraryMode(c.r[kA0], c.r[kA1]));
        return true;
    default: return false;
    }
}

}  // namespace vexa::iop::detail
