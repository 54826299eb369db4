// The IOP emulator core: construction and reset, the clock and the advance loop with its
// slices, interrupt and CD-callback delivery, module stop, diagnostics and the memory entries.
#include "iop/iop_emulator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "audio/spu2.h"
#include "iop/iop_emulator_impl.h"
#include "iop/iop_host_adapter.h"

namespace vexa::iop::detail {

// Runs the IOP in step with the EE and offers the locked entry points other parts use. EE cycles
// are gathered until enough are there, divided by 8 and passed to advance, which alternates
// between delivering due events and running a thread chosen by the kernel until the target cycle.
// Pending interrupts, CD callbacks and timers all hold absolute cycle times on that one clock,
// which is why reset clears them together. Public methods mostly take the state lock and forward
// to Impl; the gathering and clock-only paths go without it and belong to the driving thread.
bool iopAddressRangeValid(uint32_t address, uint64_t size) {
    // Admits the 2 MB windows at 0x00000000, 0x80000000 and 0xA0000000. 0x801FFFFC passes;
    // 0xA0200000 and device registers such as 0xBF801100 do not.
    const bool mapped = (address & 0x7FE00000u) == 0 || (address >> 21) == (0xA0000000u >> 21);
    if (!mapped) return false;
    const uint32_t p = iopPhysicalAddress(address);
    // Compares the size with the room left rather than adding it to the address, so a huge 64-bit
    // size cannot wrap round and pass.
    return p <= kIopRamSize && size <= kIopRamSize - p;
}

IopEmulator::Impl::Impl(IopHost& hostRef)
    : host(&hostRef),
      kernel(memory),
      cdLink(hostRef, memory, kernel),
      cdDrive(std::make_unique<IopCdDrive>(cdLink)),
      sif(hostRef, memory, kernel),
      cpu{memory, &hostRef},
      libraryRegistry(memory) {
    // Comes last because it calls into the kernel, the CD drive, the SIF and the library registry,
    // which must exist by then.
    reset();
}

IopEmulator::Impl::~Impl() = default;

void IopEmulator::Impl::log(int32_t level, const std::string& text) {
    if (host) host->log(level, text);
}

// Returns the machine to its starting state but keeps the host. Gathered EE cycles are dropped
// too.
void IopEmulator::Impl::reset() {
    memory.reset();
    kernel.reset();
    modules.clear();
    libraryRegistry.clear();
    cdDrive->reset();
    sif.reset();
    resetTimerBank(timers);
    interruptTable = {};
    devices = {};
    pendingInterrupts.clear();
    cdCallbacks.clear();
    nextModuleId = 1;
    arenaCursor = kIopArenaBase;
    // With the clock back at zero, any stored moment from before would lie far in the future, so
    // the queues and timers above have to be emptied in the same reset.
    cycles = instructions = eeCycleRemainder = 0;
    currentContext = nullptr;
    // Cleared here as well, since a flag left set would block delivery for good.
    deliveringInterrupts = deliveringCallbacks = false;
    callDepth = 0;
}

// Eight EE cycles make one IOP cycle and the rest is carried over, so no time is lost between
// calls. A sum of 4105 that reaches the threshold runs 513 IOP cycles and keeps 1.
void IopEmulator::Impl::advanceEe(uint64_t eeCycles) {
    const uint64_t sum = eeCycleRemainder + eeCycles;
    if (sum < kIopAdvanceThreshold) {
        eeCycleRemainder = sum;
        return;
    }
    eeCycleRemainder = sum & 7;
    advance(sum >> 3);
}

// Moves the clock to the target. Exceptions end the run here and are logged, not passed to the
// caller.
void IopEmulator::Impl::advance(uint64_t iopCycles) {
    IopThread* running = nullptr;
    // Remembered so that a nested run gives the interrupted context back on each way out.
    IopCpuState* const outer = currentContext;
    try {
        const uint64_t target = cycles + iopCycles;
        memory.spu2().tick();
        // Sound events become interrupts due at once. The queue holds one entry per line, so
        // repeated events of a line before delivery merge into one.
        for (int32_t line; (line = memory.spu2().popEvent()) >= 0;) pendingInterrupts[line] = cycles;
        // Tested after the sound unit's tick, so even an advance of zero cycles collects its
        // events.
        if (cycles >= target) return;
        if (idleBefore(target)) {
            // The loop below would find nothing to deliver, fire or run and jump to the target.
            cycles = target;
            return;
        }
        do {
            // Events go before scheduling because their handlers may wake a thread, which can then
            // be chosen in the same round.
            deliverInterrupts();
            deliverCdCallbacks();
            fireDueTimers(timers, cycles, *this);
            IopThread* thread = kernel.scheduleNext(cycles);
            if (thread) {
                const uint64_t c0 = cycles;
                const uint64_t i0 = instructions;
                IopCpuState& context = thread->context;
                currentContext = &context;
                running = thread;
                if (!context.halted) {
                    // A quarter of the cycles left, rounded up so that a short remainder still
                    // allows one instruction: 10 cycles give (10 + 3) >> 2 = 3. The slice limit
                    // brings control back to the scheduler on long runs.
                    const uint64_t budget = std::min<uint64_t>((target + 3 - c0) >> 2, kIopSliceSteps);
                    while (!context.yield && instructions - i0 < budget) {
                        // When the batch runner answers 0, a single step is tried; the slice ends
                        // only if that fails too.
                        if (runBatch(context, budget - (instructions - i0)) == 0 && !step(context))
                            break;
                        // Events are looked at between batches so that they need not wait for the
                        // slice to end. The three guards leave out what is already being delivered
                        // further up the call stack.
                        if (!deliveringInterrupts && !pendingInterrupts.empty()) deliverInterrupts();
                        if (!deliveringCallbacks && !cdCallbacks.empty()) deliverCdCallbacks();
                        if (!timers.busy && nextTimerDeadline(timers, UINT64_MAX) <= cycles)
                            fireDueTimers(timers, cycles, *this);
                        if (context.halted) break;
                    }
                }
                currentContext = outer;
                running = nullptr;
                // The kernel decides what becomes of the thread after its slice; the sentinel lets
                // it recognise a thread whose entry function has returned.
                kernel.onThreadStopped(*thread, kIopThreadReturnSentinel);
                // A slice that used no time still costs one cycle, otherwise the loop might never
                // reach its target.
                if (cycles == c0) cycles = c0 + 1;
            } else {
                const uint64_t next = nextEventCycle(kernel.nextWakeCycle(target));
                // With no thread ready the clock jumps to the next event, at most to the target
                // and at least one cycle on. From 100 with a target of 400, an event at 250 leads
                // to 250, and one already due at 100 leads to 101.
                cycles = std::max(std::min(next, target), cycles + 1);
            }
        } while (cycles < target);
    } catch (const std::exception& error) {
        currentContext = outer;
        if (running) {
            // The thread cannot go on from a broken step: stop it rather than leave it running.
            running->context.halted = 1;
            running->state = IopThreadState::Dead;
            kernel.onThreadStopped(*running, kIopThreadReturnSentinel);
        }
        log(3, std::string("[IOP] exception during IOP advance, thread stopped: ") + error.what());
    } catch (...) {
        // The same clean-up for exceptions not derived from std::exception, which carry no text to
        // log.
        currentContext = outer;
        if (running) {
            running->context.halted = 1;
            running->state = IopThreadState::Dead;
            kernel.onThreadStopped(*running, kIopThreadReturnSentinel);
        }
        log(3, "[IOP] exception during IOP advance, thread stopped");
    }
}

// Registers and enables the line in one step, whereas a guest needs two intrman calls for it.
void IopEmulator::Impl::setInterruptHandler(int32_t line, uint32_t function, uint32_t argument,
                                            uint32_t gp) {
    interruptTable.handlers[line] = IopInterruptHandler{function, argument, gp};
    interruptTable.enabled[line] = 1;
}

// The earliest moment at which something is due, or limit if nothing comes sooner. Interrupts are
// keyed by line, so all are looked at; callbacks are ordered by time, so the first is enough.
uint64_t IopEmulator::Impl::nextEventCycle(uint64_t limit) const {
    for (const auto& entry : pendingInterrupts) limit = std::min(limit, entry.second);
    if (!cdCallbacks.empty()) limit = std::min(limit, cdCallbacks.begin()->first);
    return nextTimerDeadline(timers, limit);
}

namespace {
bool spuTraceOn() {
    // The environment is read once, at the first call; setting the variable later has no effect.
    static const bool on = std::getenv("GVR_SPU_TRACCIA") != nullptr;
    return on;
}
}  // namespace

// Dispatches the interrupts whose time has come. One that finds no enabled handler is dropped, not
// kept for later.
void IopEmulator::Impl::deliverInterrupts() {
    if (deliveringInterrupts || pendingInterrupts.empty()) return;
    deliveringInterrupts = true;
    // Due lines are taken out of the queue before any handler runs, because a handler may raise
    // interrupts and change the map during the walk. What it raises waits for a later pass.
    std::vector<int32_t> due;
    for (auto it = pendingInterrupts.begin(); it != pendingInterrupts.end();) {
        if (it->second <= cycles) {
            due.push_back(it->first);
            it = pendingInterrupts.erase(it);
        } else {
            ++it;
        }
    }
    const bool trace = spuTraceOn();
    try {
        for (int32_t line : due) {
            const bool handled = dispatchIopInterrupt(interruptTable, line, *this);
            if (trace && (line == 9 || !handled)) {
                std::printf("[spux] iop interrupt %d %s\n", line, handled ? "handled" : "NOT HANDLED");
                std::fflush(stdout);
            }
        }
    } catch (...) {
        // Without this a throwing handler would leave the flag set and no interrupt would be
        // delivered again. The exception goes on to advance.
        deliveringInterrupts = false;
        throw;
    }
    deliveringInterrupts = false;
}

// Runs the due CD callbacks in order of time, with the same guard against re-entry as the
// interrupts.
void IopEmulator::Impl::deliverCdCallbacks() {
    if (deliveringCallbacks || cdCallbacks.empty()) return;
    std::vector<IopTimedCall> due;
    while (!cdCallbacks.empty() && cdCallbacks.begin()->first <= cycles) {
        // Copied out first, so a callback that queues another does not extend this pass.
        due.push_back(cdCallbacks.begin()->second);
        cdCallbacks.erase(cdCallbacks.begin());
    }
    if (due.empty()) return;
    deliveringCallbacks = true;
    try {
        for (const IopTimedCall& call : due)
            if (call.function != 0)
                callWithBudget(call.function, call.argument, 0, 0, 0, call.gp, kIopHandlerBudget);
    } catch (...) {
        deliveringCallbacks = false;
        throw;
    }
    deliveringCallbacks = false;
}

// Takes out what the module owns by its address range: threads, RPC servers and libraries. False
// for an unknown id.
bool IopEmulator::Impl::stopModule(int32_t id, uint32_t* result) {
    const auto it = modules.find(id);
    if (it == modules.end()) return false;
    // Copied, since erasing the module below ends the life of the record.
    const uint32_t base = it->second.base;
    const uint32_t size = it->second.size;
    kernel.killThreadsInRange(base, size);
    sif.removeServersInRange(base, size);
    libraryRegistry.removeLibrariesInRange(base, size);
    modules.erase(it);
    // Removes the threads killed above, once nothing else refers to the module.
    kernel.reapDeadThreads();
    // The caller may pass null when it does not want the result, which is always 0.
    if (result) *result = 0;
    return true;
}

std::string IopEmulator::Impl::diagnosticsText() const {
    std::string text = kernel.describeThreads();
    text += sif.describeServers();
    text += "modules:";
    for (const auto& [id, module] : modules) {
        char item[96];
        // Bounded by the buffer: a very long module name is cut, and its address with it.
        std::snprintf(item, sizeof item, " %s@0x%x", module.name.c_str(), module.base);
        text += item;
    }
    return text;
}

// --- the CD drive's link to the IOP ---

std::string IopCdDriveLink::hostRootPath(int kind) { return host_.hostRootPath(kind); }
uint64_t IopCdDriveLink::openHostFile(const std::string& path) { return host_.openHostFile(path); }
bool IopCdDriveLink::readHostFile(uint64_t handle, uint64_t offset, void* dst, uint64_t count,
                                  uint64_t& delivered) {
    // Set first so that the refusal below also reports zero bytes.
    delivered = 0;
    // The host takes a signed offset; a larger value would turn negative in the conversion.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return host_.readHostFile(handle, static_cast<int64_t>(offset), dst, count, delivered);
}
void IopCdDriveLink::closeHostFile(uint64_t handle) { host_.closeHostFile(handle); }
bool IopCdDriveLink::isWritten(uint32_t address, uint32_t size) { return memory_.isWritten(address, size); }
bool IopCdDriveLink::writeBlock(uint32_t address, const void* src, uint32_t size) {
    return memory_.writeBlock(address, src, size);
}
std::string IopCdDriveLink::readString(uint32_t address, size_t maxLength) {
    // Clamps the length, so a 64-bit value is not cut down to an unrelated small one.
    return memory_.readString(address, static_cast<uint32_t>(std::min<size_t>(maxLength, UINT32_MAX)));
}
uint32_t IopCdDriveLink::read32(uint32_t address) { return memory_.read32(address); }
uint8_t IopCdDriveLink::read8(uint32_t address) { return memory_.read8(address); }
void IopCdDriveLink::write32(uint32_t address, uint32_t value) { memory_.write32(address, value); }
uint32_t IopCdDriveLink::createEventFlag(uint32_t attribute, uint32_t option, uint32_t initialBits) {
    return kernel_.createEventFlag(attribute, option, initialBits);
}
void IopCdDriveLink::setEventFlagBits(uint32_t id, uint32_t bits) { kernel_.setEventFlagBits(id, bits); }

// --- the owner ---

IopEmulator::IopEmulator(IopHost& host) : impl_(std::make_unique<Impl>(host)) {}
IopEmulator::~IopEmulator() = default;

// Holds the lock until the calling method returns. It is recursive, so a call that comes back in
// on the same thread does not block on itself.
#define IOP_LOCKED std::lock_guard<std::recursive_mutex> lock(impl_->stateLock)

void IopEmulator::reset() {
    IOP_LOCKED;
    impl_->reset();
}

IopLoadOutcome IopEmulator::loadModule(std::string_view path, const uint8_t* args,
                                       uint32_t argsLength) {
    IOP_LOCKED;
    return impl_->loadModuleFromPath(path, args, argsLength);
}

IopLoadOutcome IopEmulator::loadModuleBuffer(uint32_t eeAddress, const uint8_t* args,
                                             uint32_t argsLength) {
    IOP_LOCKED;
    return impl_->loadModuleFromBuffer(eeAddress, args, argsLength);
}

IopLoadOutcome IopEmulator::loadModuleImage(std::string_view path, const std::vector<uint8_t>& image,
                                            const uint8_t* args, uint32_t argsLength) {
    IOP_LOCKED;
    return impl_->loadIrxImage(path, image, args, argsLength);
}

bool IopEmulator::stopModule(int32_t moduleId, uint32_t* result) {
    IOP_LOCKED;
    return impl_->stopModule(moduleId, result);
}

void IopEmulator::advance(uint64_t eeCycles) {
    // Most calls only gather EE cycles. The remainder belongs to advance and reset, which run on
    // the thread that drives the IOP, so gathering takes no lock; nor does a run that only moves
    // the clock (other threads read the clock atomically, under the lock); any other run does.
    Impl& impl = *impl_;
    // The same test as in advanceEe; the two must stay alike, or cycles would be gathered by one
    // rule and run by another.
    if (impl.eeCycleRemainder + eeCycles < kIopAdvanceThreshold) {
        impl.eeCycleRemainder += eeCycles;
        return;
    }
    if (impl.advanceEeIfIdle(eeCycles)) return;
    IOP_LOCKED;
    // The remainder is not added here, because advanceEe does that itself.
    impl.advanceEe(eeCycles);
}

bool IopEmulator::advanceIfIdle(uint64_t eeCycles) { return impl_->advanceEeIfIdle(eeCycles); }

// Hands out the counter itself, so a caller can gather cycles in place. It has no lock and must be
// used on the driving thread only.
uint64_t& IopEmulator::gatheredEeCycles() { return impl_->eeCycleRemainder; }

IopRpcReply IopEmulator::callRpc(const IopRpcRequest& request) {
    IOP_LOCKED;
    return impl_->sif.runRpc(request, *impl_);
}
bool IopEmulator::hasRpcServer(uint32_t sid) {
    IOP_LOCKED;
    return impl_->sif.hasServer(sid);
}
bool IopEmulator::deliverSifCommand(uint32_t commandId, const uint8_t* packet, uint32_t size) {
    IOP_LOCKED;
    return impl_->sif.deliverCommandFromEe(commandId, packet, size, *impl_);
}
void IopEmulator::setVblankPeriodMicroseconds(double microseconds) {
    IOP_LOCKED;
    // A period outside the accepted range puts the default timing in place and does not keep the
    // previous one.
    impl_->vblank = iopVblankTimingForMicroseconds(microseconds);
}
void IopEmulator::onSifDma(const SifDmaNotice&) {}

uint32_t IopEmulator::allocate(uint32_t size, uint32_t alignment) {
    IOP_LOCKED;
    return impl_->memory.allocate(size, alignment);
}

bool IopEmulator::free(uint32_t address) {
    IOP_LOCKED;
    // Reduced to the physical address first, so that a mirrored address names the same block.
    return impl_->memory.release(iopPhysicalAddress(address));
}

bool IopEmulator::read(uint32_t address, void* destination, uint64_t size) {
    IOP_LOCKED;
    // The range is checked before anything is copied: a block that runs past the end of RAM fails
    // as a whole. Writing and zeroing follow the same rule.
    return iopAddressRangeValid(address, size) && impl_->memory.readBlock(address, destination, size);
}

bool IopEmulator::write(uint32_t address, const void* source, uint64_t size) {
    IOP_LOCKED;
    return iopAddressRangeValid(address, size) && impl_->memory.writeBlock(address, source, size);
}

bool IopEmulator::zero(uint32_t address, uint64_t size) {
    IOP_LOCKED;
    return iopAddressRangeValid(address, size) && impl_->memory.zeroBlock(address, size);
}

bool IopEmulator::rangeValid(uint32_t address, uint64_t size) {
    // Pure arithmetic on the arguments, so it needs no lock.
    return iopAddressRangeValid(address, size);
}

uint64_t IopEmulator::cycleCount() {
    IOP_LOCKED;
    // Read atomically even under the lock, because a clock-only run moves the counter without
    // taking it.
    return std::atomic_ref<uint64_t>(impl_->cycles).load(std::memory_order_relaxed);
}

uint64_t IopEmulator::instructionCount() {
    IOP_LOCKED;
    return impl_->instructions;
}

uint32_t IopEmulator::moduleCount() {
    IOP_LOCKED;
    return static_cast<uint32_t>(impl_->modules.size());
}

uint32_t IopEmulator::threadCount() {
    IOP_LOCKED;
    return impl_->kernel.threadCount();
}

uint32_t IopEmulator::rpcServerCount() {
    IOP_LOCKED;
    return impl_->sif.serverCount();
}

std::string IopEmulator::diagnosticsText() {
    IOP_LOCKED;
    return impl_->diagnosticsText();
}

}  // namespace vexa::iop::detail

// The facade's clock-only run as one call, for the accounting step's general order; the usual
// step takes the same run inline (iop/iop_idle_run.h).
bool IopFacade::runIopIfIdle(uint64_t eeCycles) { return emulator_->impl().advanceEeIfIdle(eeCycles); }
