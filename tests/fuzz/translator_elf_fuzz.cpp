// The translator's ELF reader and instruction decoder on arbitrary files: a bad file gives an
// error, never an exception, a huge allocation or undefined behaviour; every word decodes or is
// refused.
#include <algorithm>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/translator/elf_reader.h"
#include "tools/translator/r5900_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    translator::ElfImage image;
    std::string error;
    if (!translator::loadElf(file.path(), image, error)) return 0;
    uint32_t decoded = 0;
    for (const translator::ElfSection& section : image.codeSections) {
        const uint32_t words = std::min<uint32_t>(section.size / 4, 4096);
        for (uint32_t i = 0; i < words && decoded < 16384; ++i, ++decoded) {
            uint32_t word = 0;
            const uint32_t address = section.address + 4 * i;
            if (image.readWord(address, word)) (void)translator::decode(word, address);
        }
    }
    return 0;
}
