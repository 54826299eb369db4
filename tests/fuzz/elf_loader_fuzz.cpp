// The game executable loader on arbitrary files: it must accept or refuse with a message, never
// write outside guest memory or spend time beyond the bytes it places.
#include <memory>

#include "runtime/elf_loader.h"
#include "runtime/ps2_runtime.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PS2Runtime* runtime = [] {
        auto* r = new PS2Runtime();
        r->memory.initialize();
        return r;
    }();
    fuzz_support::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    loadGameExecutable(*runtime, file.path());
    return 0;
}
