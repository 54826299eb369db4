// The banded back end's entries (GSBande): each operation queued for the workers, or run on the
// calling thread once a worker has failed; read-backs drain the queue first.
#include "gs/banded_backend.h"

#include <cstring>

#include "gs/banded_core.h"
#include "gs/gs_diagnostics.h"
#include "runtime/copy_block.h"

using namespace gs_bande_detail;

GsBandeStatistics gsBandeStatistics;

namespace gs_bande_detail {
std::atomic<void (*)(uint32_t kind)> commandHook{nullptr};
}  // namespace gs_bande_detail

uint32_t gsBandeDefaultWorkers() {
    const uint32_t n = std::thread::hardware_concurrency();
    // One processor is left for the calling thread: 4 logical processors give 3 workers and 16
    // give 6. An unknown count, reported as 0, gives 1.
    uint32_t count = std::min<uint32_t>(std::max<uint32_t>(n, 2) - 1, 6);
    if (const char* v = std::getenv("GVR_GSTHREAD")) {
        const int wanted = std::atoi(v);
        // The variable replaces the machine's value and may go above 6: 12 becomes 8, while text
        // that is not a number reads as 0 and becomes 1.
        count = wanted < 2 ? 1 : wanted > 8 ? 8 : static_cast<uint32_t>(wanted);
    }
    return count;
}

namespace gs_bande_detail {

BandeCore::BandeCore(uint32_t workers)
    : workerCount(workers != 0 ? std::min<uint32_t>(workers, 8) : gsBandeDefaultWorkers()) {
    bandListSets.reserve(kBatchRing);
    freeBandLists.reserve(kBatchRing);
}

BandeCore::~BandeCore() { stopWorkers(); }

}  // namespace gs_bande_detail

GSBande::GSBande(uint32_t workers) : core(std::make_unique<GSBandeCore>(workers)) {}

GSBande::~GSBande() {
    // Draining comes first so that operations already queued still reach local memory before the
    // threads end.
    core->drain();
    core->stopWorkers();
}

uint32_t GSBande::workerCount() const { return core->workerCount; }
uint32_t GSBande::runningWorkers() const { return static_cast<uint32_t>(core->workers.size()); }
uint64_t GSBande::batchesClosed() const { return core->closedBatches.load(std::memory_order_relaxed); }
// Adds up separate relaxed counters, so while workers are drawing the sum is a figure for reports
// and not an exact moment.
uint64_t GSBande::earlyBandDraws() const {
    uint64_t sum = 0;
    for (const auto& count : core->earlyDraws) sum += count.value.load(std::memory_order_relaxed);
    return sum;
}
bool GSBande::drawingOnCaller() const { return core->onCaller != 0; }

void GSBande::attachMemory(uint8_t* memory, uint32_t size) {
    GSBandeCore& c = *core;
    // The workers draw through the inner back end into the old memory, so the queue must be empty
    // before the pointer is exchanged.
    c.drain();
    c.inner.attachMemory(memory, size);
    c.localMemory = memory;
    c.localMemorySize = memory != nullptr ? size : 0;
    // The inner back end emptied its CLUT: continue from a new, empty slot.
    ++c.clutCounter;
    std::memset(c.clutSlot(c.clutCounter), 0, kClutEntries * sizeof(uint16_t));
    // The open batch must start from the new slot, or its first primitives would look up colours
    // in the CLUT of the old memory.
    c.batchAt(c.openBatch).clutStart = c.clutCounter;
    c.inner.setClut(c.clutSlot(c.clutCounter), c.clutCounter);
    c.drawStateStale = 1;
    c.queuedCbp0 = c.queuedCbp1 = 0;
    c.feedbackRunActive = 0;  // other memory: the next feedback primitive copies afresh
    // The picture before the first vertical blank: the memory as attached (the workers are idle
    // here), so that the display, read on another thread, never reads memory being drawn.
    if (memory != nullptr) {
        c.takeSnapshot();
    } else {
        // Without memory there is nothing to copy; -1 marks that no snapshot exists, set under the
        // lock because the display is read on another thread.
        std::lock_guard lock(c.snapshotMutex);
        c.latestSnapshot = -1;
    }
}

void GSBande::reset() {
    GSBandeCore& c = *core;
    c.fallBackIfFailed();
    c.queuedCbp0 = c.queuedCbp1 = 0;
    // With nothing started there is no queue to keep in order, so the inner back end is reset
    // directly and the CLUT moves on to an empty slot here.
    if (!c.started) {
        c.inner.reset();
        ++c.clutCounter;
        std::memset(c.clutSlot(c.clutCounter), 0, kClutEntries * sizeof(uint16_t));
        c.batchAt(c.openBatch).clutStart = c.clutCounter;
        if (!c.onCaller) c.inner.setClut(c.clutSlot(c.clutCounter), c.clutCounter);
        return;
    }
    // The epilogue of this batch empties the slot after the last CLUT version in it.
    ++c.clutCounter;
    // The reset closes the batch, so it runs after everything queued before it; the drain then
    // makes the call return only when it is done.
    c.closeBatch(kReset, std::make_unique<BandCommand>());
    c.drain();
}

void GSBande::drawPrimitive(const PrimitiveRecord* record) { core->drawPrimitive(*record); }

// Both pointers are dereferenced without a check, so the caller must pass valid ones.
void GSBande::loadClut(const Tex0Fields* tex0, const TexclutFields* texclut) { core->loadClut(*tex0, *texclut); }

void GSBande::beginTransfer(const TransferRegisters* registers) {
    GSBandeCore& c = *core;
    if (gsDumpActive())
        dumpMarker("trasferimento", registers->dbp,
                   uint32_t{registers->dpsm} << 24 | uint32_t{registers->rrw} << 12 | registers->rrh);
    // Whether a worker has failed is settled before anything is queued; the same call opens the
    // other entries that have a direct path on the calling thread.
    c.fallBackIfFailed();
    if (c.onCaller) {
        GsDiagnosticsMute mute;
        c.inner.beginTransfer(registers);
        return;
    }
    auto command = std::make_unique<BandCommand>();
    // The registers are copied, since the command may run long after the caller has changed its
    // own.
    command->transfer = *registers;
    // Remembered for writeTransfer: direction 0 stays inside the open batch, while any other
    // direction closes it.
    c.inlineTransfer = registers->xdir == 0 ? 1 : 0;
    if (registers->xdir != 0) {
        c.closeBatch(kBeginTransfer, std::move(command));
        return;
    }
    // The pages the transfer will write are noted before it is queued, while its registers are at
    // hand; writeTransfer gets only data and a size.
    c.transferPages = transferDestinationPages(*registers);
    c.queueInline(kBeginTransfer, std::move(command));
}

void GSBande::writeTransfer(const uint8_t* data, uint32_t size) {
    GSBandeCore& c = *core;
    if (data == nullptr || size == 0) return;
    c.fallBackIfFailed();
    if (c.onCaller) {
        c.inner.writeTransfer(data, size);
        return;
    }
    auto command = std::make_unique<BandCommand>();
    assignBlock(command->transferData, data, size);
    // The data must take the same route as the start of its transfer, so that both keep their
    // order among the queued operations.
    if (c.inlineTransfer) c.queueInline(kWriteTransfer, std::move(command));
    else c.closeBatch(kWriteTransfer, std::move(command));
}

void GSBande::texFlush() {
    // Only a flag is set; no command is queued and no batch is closed here.
    core->texFlushPending = 1;
    if (gsDumpActive()) dumpMarker("texflush", 0, 0);
}

bool GSBande::fillRect(const DrawContext* context, uint32_t colour) {
    GSBandeCore& c = *core;
    c.fallBackIfFailed();
    if (c.onCaller) return c.inner.fillRect(context, colour);
    auto command = std::make_unique<BandCommand>();
    command->fillContext = *context;
    command->fillColour = colour;
    c.closeBatch(kFillRect, std::move(command));
    // True means the fill was queued, not that it is finished; on the calling thread the inner
    // back end's own answer is passed on.
    return true;
}

uint32_t GSBande::readTransfer(uint8_t* buffer, uint32_t size) {
    core->drain();
    return core->inner.readTransfer(buffer, size);
}

uint32_t GSBande::readPixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    // A pixel may still be covered by queued drawing, so reading without the drain would give an
    // older value.
    core->drain();
    return core->inner.readPixel(psm, bp, bw, x, y);
}

void GSBande::writePixel(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) {
    GSBandeCore& c = *core;
    c.fallBackIfFailed();
    if (c.onCaller) {
        c.inner.writePixel(psm, bp, bw, x, y, value);
        return;
    }
    auto command = std::make_unique<BandCommand>();
    command->pixelPsm = psm;
    command->pixelBp = bp;
    command->pixelBw = bw;
    command->pixelX = x;
    command->pixelY = y;
    command->pixelValue = value;
    // One closed batch for a single pixel: long runs of pixel writes pay the barrier at the batch
    // end each time.
    c.closeBatch(kWritePixel, std::move(command));
}

void GSBande::copyLocalMemory(std::vector<uint8_t>& out) {
    core->drain();
    core->inner.copyLocalMemory(out);
}

TransferStatus GSBande::transferStatus() {
    // The status depends on transfer commands that may still be queued; only after the drain does
    // it reflect the calls made so far.
    core->drain();
    return core->inner.transferStatus();
}
