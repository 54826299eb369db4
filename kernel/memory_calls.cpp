// Memory, heap and system kernel calls. Guest addresses and sizes are bounded by the window they
// fall in: nothing here reads or writes outside guest RAM or the scratchpad.
#include "kernel/memory_calls.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kernel/kernel_host.h"
#include "runtime/r5900_context.h"

namespace {

// Answers guest calls about heap bounds, memory size, block copies, word search, call vectors and
// boot-mode records. Handlers take their arguments from the low register words through arg and
// leave the answer in v0 through setResult. Heap bounds live behind kernel_host, while addresses
// supplied by the guest are turned into host pointers by guestSpan before use. The state held here
// is the boot-mode table, filled under its mutex by the first QueryBootMode and only searched
// afterwards.
constexpr uint32_t kHeapCeiling = 0x1F00000;
constexpr uint32_t kSyscallVectorBase = 0x80011F80;

// The value is widened with its sign, so -1 sets all of the low 64 bits while the upper half stays
// zero.
void setResult(R5900Context* ctx, int32_t value) {
    ctx->gpr[reg::v0].sd[0] = value;
    ctx->gpr[reg::v0].d[1] = 0;
}

uint32_t arg(const R5900Context* ctx, int r) { return ctx->gpr[r].w[0]; }

// Maps a mode to the guest address of its 16-byte record, or to 0 when no record could be written.
// cursor is the offset of the next free record in the boot-mode area.
struct BootModeTable {
    std::mutex mutex;
    std::unordered_map<uint8_t, uint32_t> records;
    bool built = false;
    uint32_t cursor = 0;
};

BootModeTable& bootModeTable() {
    static BootModeTable table;
    return table;
}

// Folds a kseg0/kseg1 address onto its physical address, for FindAddress's comparison.
uint32_t foldKseg(uint32_t x) { return (x >= 0x80000000u && x <= 0xBFFFFFFFu) ? (x & 0x1FFFFFFFu) : x; }

}  // namespace

namespace ps2_syscalls {

void SetupHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    // The start is rounded up to 16 bytes: 0x100004 becomes 0x100010.
    const uint32_t start = (arg(ctx, reg::a0) + 15u) & ~15u;
    const uint32_t size = arg(ctx, reg::a1);
    // Added in 64 bits, so a huge size cannot wrap around and pass as an end below the ceiling.
    const uint64_t wanted = static_cast<uint64_t>(start) + size;
    // Sizes 0 and 0xFFFFFFFF both ask for everything up to the ceiling, and a larger request is
    // cut there. Start 0x100000 with size 0x200000 ends at 0x300000.
    const uint32_t end = (size != 0 && size != 0xFFFFFFFFu && wanted < kHeapCeiling) ? static_cast<uint32_t>(wanted)
                                                                                   : kHeapCeiling;
    kernel_host::setupGuestHeap(runtime, start, end);
    setResult(ctx, static_cast<int32_t>(kernel_host::heapFixedByHost(runtime) ? start
                                                                              : kernel_host::guestHeapBase(runtime)));
}

void EndOfHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    setResult(ctx, static_cast<int32_t>(kernel_host::guestHeapEnd(runtime)));
}

// Copies a2 bytes from a1 to a0; the ranges may overlap. A range that does not lie wholly in
// guest RAM or the scratchpad is refused with -1 and nothing is copied.
void Copy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t size = arg(ctx, reg::a2);
    if (size == 0 || !rdram) {
        setResult(ctx, 0);
        return;
    }
    uint8_t* scratchpad = kernel_host::scratchpad(runtime);
    uint8_t* destination = ee_kernel::guestSpan(rdram, scratchpad, arg(ctx, reg::a0), size);
    const uint8_t* source = ee_kernel::guestSpan(rdram, scratchpad, arg(ctx, reg::a1), size);
    if (!destination || !source) {
        setResult(ctx, -1);
        return;
    }
    // Different guest addresses can share host bytes: 0x00100000 and 0x80100000 both fold to RAM
    // offset 0x100000. The overlap therefore has to be handled on the host pointers.
    std::memmove(destination, source, size);
    setResult(ctx, 0);
}

void GetEntryAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // One 4-byte vector per call number: 0x3C gives 0x80012070, which guestSpan folds to RAM
    // offset 0x12070. Negative numbers wrap to the words below the base.
    const uint32_t address = kSyscallVectorBase + 4u * arg(ctx, reg::a0);
    const uint8_t* word = ee_kernel::guestSpan(rdram, kernel_host::scratchpad(runtime), address, 4);
    uint32_t value = 0;
    if (word) std::memcpy(&value, word, 4);
    setResult(ctx, static_cast<int32_t>(value));
}

void GetMemorySize(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setResult(ctx, static_cast<int32_t>(ee_kernel::kGuestRamBytes));
}

void FindAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Only whole aligned words inside the range are compared: 0x1001 to 0x100E scans 0x1004 and
    // 0x1008.
    const uint32_t end = arg(ctx, reg::a1) & ~3u;
    const uint32_t value = arg(ctx, reg::a2);
    uint32_t cur = (arg(ctx, reg::a0) + 3u) & ~3u;
    uint8_t* scratchpad = kernel_host::scratchpad(runtime);
    uint32_t found = 0;
    if (rdram) {
        for (; cur < end; cur += 4) {
            const uint8_t* p = ee_kernel::guestSpan(rdram, scratchpad, cur, 4);
            if (!p) break;  // the scan left guest memory
            uint32_t w;
            std::memcpy(&w, p, 4);
            // Folding both sides lets 0x80012340 match a stored 0x00012340 or 0xA0012340.
            if (w == value || foldKseg(w) == foldKseg(value)) {
                found = cur;
                break;
            }
        }
    }
    setResult(ctx, static_cast<int32_t>(found));
}

void QueryBootMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    static constexpr struct {
        uint8_t mode;
        uint32_t word0;
    } kModes[] = {{1, 0x00010000}, {3, 0x01030000}, {4, 0x00040000},
                  {5, 0x01050000}, {6, 0x00060000}, {7, 0x00070000}};
    BootModeTable& table = bootModeTable();
    std::lock_guard lock(table.mutex);
    if (!table.built) {
        table.cursor = 0;
        table.records.clear();
        for (const auto& m : kModes) {
            uint32_t address = 0;
            if (rdram && table.cursor <= 0xFF0) {
                // The area's low 12 bits are zero and the cursor stays below 0x1000, so OR acts as
                // addition. Mode 4, third in the list, lands at 0x1F30020.
                address = ee_kernel::kBootModeArea | table.cursor;
                table.cursor += 16;
                uint8_t* record = rdram + address;
                std::memset(record, 0, 16);
                std::memcpy(record, &m.word0, 4);
            }
            table.records[m.mode] = address;
        }
        table.built = true;
    }
    // Only the low byte of a0 selects the mode, so 0x104 finds mode 4. An unknown mode answers 0.
    const auto it = table.records.find(static_cast<uint8_t>(arg(ctx, reg::a0)));
    setResult(ctx, static_cast<int32_t>(it == table.records.end() ? 0 : it->second));
}

}  // namespace ps2_syscalls
