// The runtime object: construction and reset, the stop request, the panel hooks, the scheduler
// services offered to generated code, and the host thread with a stack for deep guest calls.
#include "runtime/ps2_runtime.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "host/raylib.h"
#include "kernel/ee_scheduler.h"
#include "runtime/elf_loader.h"

// Ties the runtime's parts together for one run and takes them down again. The constructor builds
// the IOP adapter first, because the IOP facade is given a reference to it, then the scheduler,
// and keeps a raw copy of the scheduler's pointer. Stop requests, posted events and vblank waits
// go through that copy and test it for null. The host thread helper at the end stands apart from
// this state.
PS2Runtime::PS2Runtime() {
    iopHost = std::make_unique<PS2IopHostAdapter>(this);
    iop = std::make_unique<IopFacade>(*iopHost);
    schedulerOwner = std::make_unique<EeScheduler>(this);
    schedulerPtr_ = schedulerOwner.get();
    resetAtConstruction();
}

void PS2Runtime::resetAtConstruction() {
    // The main context's reset state: the default state with vf0 = (0, 0, 0, 1) and R = 1.0.
    setRuntimeResetState(mainContext);
    heapBlocks.clear();
    heapBase = guest_heap::kDefaultBase;
    heapHighWater = guest_heap::kDefaultBase;
    heapRequestedBase = guest_heap::kDefaultBase;
    heapEnd = guest_heap::kHeapCeiling;
    heapReady = false;
    // The stack area starts as the top 1 MB of the 32 MB RAM: 0x2000000 - 0x1F00000 = 0x100000.
    stackAreaLow = 0x1F00000;
    stackAreaTop = 0x2000000;
}

PS2Runtime::~PS2Runtime() {
    try {
        requestStop();
        // The facade goes before the adapter it refers to.
        iop.reset();
        iopHost.reset();
        if (IsAudioDeviceReady()) {
            CloseAudioDevice();
        }
        // Runs before the window closes, so the panel's shutdown still finds it open if it was.
        if (panelHooks.initialised && panelHooks.shutdown != nullptr) {
            panelHooks.shutdown(this, panelHooks.user);
            panelHooks.initialised = 0;
        }
        if (IsWindowReady()) {
            CloseWindow();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[~PS2Runtime] cleanup exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[~PS2Runtime] cleanup exception: unknown\n");
    }
    // The owner destroys the scheduler only after this body, during member destruction; from here
    // on stop requests and posted events skip it.
    schedulerPtr_ = nullptr;
}

void PS2Runtime::requestStop() {
    // exchange returns the old flag, so concurrent or repeated calls print one line, while the
    // scheduler is told on each call.
    if (!stopRequested.exchange(true)) {
        std::printf("[gvr] PS2Runtime::requestStop pc=0x%x ra=0x%x\n", lastGuestPc.load(), lastGuestRa.load());
        std::fflush(stdout);
    }
    if (schedulerPtr_ != nullptr) {
        schedulerPtr_->requestStop();
    }
}

void PS2Runtime::setPanelHooks(PanelHook init, PanelHook frame, PanelHook shutdown, void* user) {
    // An initialised panel is shut down with its own user pointer before both are overwritten.
    if (panelHooks.initialised && panelHooks.shutdown != nullptr) {
        panelHooks.shutdown(this, panelHooks.user);
        panelHooks.initialised = 0;
    }
    panelHooks.init = init;
    panelHooks.frame = frame;
    panelHooks.shutdown = shutdown;
    panelHooks.user = user;
}

bool PS2Runtime::loadELF(const std::string& path) { return loadGameExecutable(*this, path); }

void PS2Runtime::postSchedulerEvent(const EePostedEvent& event) {
    if (schedulerPtr_ != nullptr) {
        schedulerPtr_->postEvent(event);
    }
}

void PS2Runtime::eeWaitVSyncTicks(uint32_t ticks, uint32_t resumePc) {
    if (schedulerPtr_ == nullptr) {
        throw std::logic_error("eeWaitVSyncTicks without a scheduler");
    }
    const uint64_t n = ticks == 0 ? 1 : ticks;
    // With a vblank count of 100, ticks 0 and 1 both give target 100, and 3 gives 102.
    const uint64_t target = schedulerPtr_->vblankCount() + n - 1;
    schedulerPtr_->waitVSync(target, 0, [resumePc](R5900Context& ctx) { ctx.pc = resumePc; });
}

namespace {

struct HostThreadJob {
    const std::function<void()>* body;
    std::exception_ptr error;
};

void* runHostThreadJob(void* argument) {
    auto* job = static_cast<HostThreadJob*>(argument);
    try {
        (*job->body)();
    } catch (...) {
        // An exception leaving a thread's start function would end the process, so it is carried
        // back to the caller.
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void runOnHostThreadWithStack(size_t stackBytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, stackBytes);
    if (rc != 0) {
        pthread_attr_destroy(&attributes);
        throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
    }
    // The job lives on this stack frame, which the join below keeps alive until the thread has
    // finished with it.
    HostThreadJob job{&body, nullptr};
    pthread_t thread;
    rc = pthread_create(&thread, &attributes, runHostThreadJob, &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
    pthread_join(thread, nullptr);
    // Read only after the join, which orders the thread's write before this test.
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}
