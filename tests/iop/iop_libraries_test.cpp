// Import stubs and export libraries: stub decoding, the export registry by name and major
// version, and the binding's routing of import calls.
#include <gtest/gtest.h>

#include "iop_test_host.h"

using namespace vexa::iop::detail;
using namespace iop_test;
namespace a = iop_test::as;

namespace {

// The 20-byte header that import and export tables share.
void libraryHeader(IopMemory& m, uint32_t at, uint32_t magic, const char* name, uint16_t version) {
    m.write32(at, magic);
    m.write32(at + 4, 0);
    m.write32(at + 8, version);
    for (uint32_t i = 0; i < 8; ++i) m.write8(at + 12 + i, 0);
    for (uint32_t i = 0; name[i] && i < 8; ++i) m.write8(at + 12 + i, static_cast<uint8_t>(name[i]));
}

// An import table at `at` with stubs for the given function numbers; answers the first stub.
uint32_t importTable(IopMemory& m, uint32_t at, const char* name, uint16_t version,
                     std::initializer_list<uint16_t> functions) {
    libraryHeader(m, at, kIopImportMagic, name, version);
    uint32_t stub = at + 20;
    for (uint16_t fn : functions) {
        m.write32(stub, kIopStubJrRa);
        m.write32(stub + 4, 0x24000000u | fn);
        stub += 8;
    }
    m.write32(stub, 0);
    m.write32(stub + 4, 0);
    return at + 20;
}

uint32_t exportTable(IopMemory& m, uint32_t at, const char* name, uint16_t version,
                     std::initializer_list<uint32_t> functions) {
    libraryHeader(m, at, kIopExportMagic, name, version);
    uint32_t p = at + 20;
    for (uint32_t f : functions) {
        m.write32(p, f);
        p += 4;
    }
    m.write32(p, 0);
    return at;
}

TEST(ImportStubs, DecodingFindsTheNearestTableOfTheStub) {
    IopMemory m;
    const uint32_t first = importTable(m, 0x10000, "sysclib", 0x0102, {12, 27});
    const uint32_t second = importTable(m, first + 24, "stdio", 0x0101, {4});
    ImportStubInfo info = decodeImportStub(m, first + 8);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.library, "sysclib");
    EXPECT_EQ(info.function, 27);
    EXPECT_EQ(info.version, 0x0102);
    info = decodeImportStub(m, second);
    EXPECT_EQ(info.library, "stdio");
    EXPECT_EQ(info.function, 4);

    m.write32(0x30000, kIopStubJrRa);  // jr ra; addiu v0, zero, 4: not a stub
    m.write32(0x30004, a::addiu(2, 0, 4));
    EXPECT_FALSE(decodeImportStub(m, 0x30000).found);

    // A stub more than 64 KiB above its table header.
    const uint32_t far = importTable(m, 0x40000, "fixlib", 1, {});
    for (uint32_t at = far; at < far + 0x10010; at += 8) {
        m.write32(at, kIopStubJrRa);
        m.write32(at + 4, 0x24000001u);
    }
    EXPECT_TRUE(decodeImportStub(m, far + 0xFFE0).found);
    EXPECT_FALSE(decodeImportStub(m, far + 0x10008).found);
    // A table whose list ended before the stub does not own it.
    const uint32_t ended = importTable(m, 0x60000, "fixlib", 1, {1});
    m.write32(ended + 16, kIopStubJrRa);
    m.write32(ended + 20, 0x24000002u);
    EXPECT_FALSE(decodeImportStub(m, ended + 16).found);
}

TEST(ExportLibraries, RegistryByNameAndMajorVersion) {
    IopMemory m;
    IopLibraryRegistry registry(m);
    const uint32_t low = exportTable(m, 0x20000, "fixlib", 0x0101, {0x100, 0x104});
    const uint32_t high = exportTable(m, 0x20100, "fixlib", 0x0102, {0x200, 0x204, 0x208});
    const uint32_t other = exportTable(m, 0x20200, "fixlib", 0x0201, {0x300});
    EXPECT_TRUE(registry.registerLibrary(low));
    EXPECT_TRUE(registry.registerLibrary(0x80000000u | high));
    EXPECT_TRUE(registry.registerLibrary(other));
    EXPECT_FALSE(registry.registerLibrary(0x20300));  // no table there
    EXPECT_EQ(registry.findLibraryAddress("FixLib", 0x10100), high);
    EXPECT_EQ(registry.findLibraryAddress("fixlib", 0x10300), 0u);
    EXPECT_EQ(registry.findLibraryAddress("fixlib", 0x0100), other);  // flag clear: highest
    EXPECT_EQ(registry.findLibraryAddress("fixli", 0x0100), 0u);
    EXPECT_EQ(registry.findExport("fixlib", 2, 0x10100), 0x208u);
    EXPECT_EQ(registry.findExport("fixlib", 3, 0x10100), 0u);

    exportTable(m, high, "fixlib", 0x0102, {0x500});  // registered again: newer contents
    EXPECT_TRUE(registry.registerLibrary(high));
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_EQ(registry.findExport("fixlib", 0, 0x10100), 0x500u);

    m.write16(low + 10, 0xFFF9);
    EXPECT_EQ(registry.setLibraryMode(low, 0xFFFF), 0);
    EXPECT_EQ(m.read16(low + 10), 0xFFFFu);
    EXPECT_EQ(registry.setLibraryMode(low, 0), 0);
    EXPECT_EQ(m.read16(low + 10), 0xFFF9u);
    EXPECT_EQ(registry.setLibraryMode(0, 0), kIopBadLibraryAddress);
    EXPECT_EQ(registry.setLibraryMode(0x30000, 0), kIopNoSuchLibrary);

    // A table of more than 1,024 functions is refused whole.
    std::vector<uint32_t> many(kIopExportLimit + 1, 0x1000);
    m.write32(0x40000, kIopExportMagic);
    for (size_t k = 0; k < many.size(); ++k) m.write32(0x40014 + 4 * static_cast<uint32_t>(k), 0x1000);
    EXPECT_FALSE(registry.registerLibrary(0x40000));

    registry.removeLibrariesInRange(0x20000, 0x200);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_TRUE(registry.releaseLibrary(other));
    EXPECT_FALSE(registry.releaseLibrary(other));
}

// Import calls as a module makes them: jal stub from guest code, then the caller goes on.
class ImportBinding : public ::testing::Test {
protected:
    // Calls library:function through a stub and answers v0 (preset to 0x99).
    uint32_t callImport(const char* library, uint16_t function, uint16_t version = 0x0101) {
        const uint32_t stub = importTable(iop.memory, 0x30000, library, version, {function});
        poke(iop, 0x1000, {a::addu(16, 31, 0), a::addiu(2, 0, 0x99), a::jal(stub), a::nop,
                           a::jr(16), a::nop});
        return iop.callGuest(0x1000, 0x3000, 0x40, 0, 0, 0, 1000);
    }
    TestHost host;
    IopEmulator emulator{host};
    IopEmulator::Impl& iop = emulator.impl();
};

TEST_F(ImportBinding, RulesHandlersAndUnhandledImports) {
    const uint64_t before = iop.cycles;
    EXPECT_EQ(callImport("DMACMAN", 99), 0u);
    EXPECT_EQ(iop.cycles - before, 6u * 4 + 1);  // six instructions and one import call
    EXPECT_EQ(callImport("modload", 13), 0u);
    EXPECT_EQ(callImport("secrman", 5), 0u);
    EXPECT_EQ(callImport("sysclib", 39), 0x99u);  // closed library: back silently
    EXPECT_TRUE(host.lines.empty());
    EXPECT_EQ(callImport("thbase", 200), 0u);  // a kernel number nobody serves is reported
    EXPECT_TRUE(host.logged("[IOP] unhandled import thbase:200", 2));
    host.lines.clear();

    EXPECT_EQ(callImport("modload", 7, 0x0104), 0u);
    EXPECT_TRUE(host.logged("[IOP] unhandled import modload:7 version=0x104 pc=0x30014", 2));
    EXPECT_EQ(callImport("sysmodl", 4), 0u);  // a longer name is another library

    iop.memory.write32(0x3000, 0x6C6C6568);  // "hell"
    iop.memory.write32(0x3004, 0x6F);        // "o"
    EXPECT_EQ(callImport("stdio", 7), 6u);   // puts: length + 1
    EXPECT_TRUE(host.logged("[IOP puts] hello", 1));
    EXPECT_EQ(callImport("sysmem", 4), 0x120000u);  // AllocSysMemory(0x3000 ≠ 2, 0x40)
    EXPECT_EQ(callImport("sysmem", 6), 0x200000u);
    EXPECT_EQ(callImport("heaplib", 8), 0xD0000u - 0x40u);

    // A library only a module exports continues in that module's code, same major version.
    poke(iop, 0x5000, {a::ret, a::addiu(2, 4, 1)});
    poke(iop, 0x5100, {a::ret, a::addiu(2, 4, 2)});
    poke(iop, 0x5200, {a::ret, a::addiu(2, 4, 3)});
    iop.libraryRegistry.registerLibrary(exportTable(iop.memory, 0x6000, "fixlib", 0x0101, {0x5000}));
    iop.libraryRegistry.registerLibrary(exportTable(iop.memory, 0x6100, "fixlib", 0x0105, {0x5100}));
    iop.libraryRegistry.registerLibrary(exportTable(iop.memory, 0x6200, "fixlib", 0x0200, {0x5200}));
    EXPECT_EQ(callImport("fixlib", 0, 0x0101), 0x3002u);
    EXPECT_EQ(callImport("fixlib", 0, 0x0201), 0x3003u);
    // A module may export a library the binding serves partly: numbers its handler leaves out.
    iop.libraryRegistry.registerLibrary(exportTable(iop.memory, 0x6300, "sysmem", 0x0101,
                                                    {0x5000, 0x5000, 0x5000, 0x5000, 0x5000,
                                                     0x5000, 0x5000, 0x5000, 0x5000, 0x5000,
                                                     0x5000, 0x5000}));
    EXPECT_EQ(callImport("sysmem", 11), 0x3001u);
    iop.libraryRegistry.registerLibrary(exportTable(iop.memory, 0x6400, "sysclib", 0x0101, {0x5000}));
    EXPECT_EQ(callImport("sysclib", 0), 0x99u);  // closed: never looked up
}

TEST_F(ImportBinding, CdCompletionsQueueTheGameCallback) {
    poke(iop, 0x3000, {a::ret, a::sw(4, 0, 0x3100)});  // the callback notes its reason
    EXPECT_EQ(callImport("cdvdman", 37), 0u);           // sceCdCallback(0x3000)
    EXPECT_EQ(callImport("cdvdman", 8), 0u);            // sceCdGetError: no completion
    EXPECT_TRUE(iop.cdCallbacks.empty());
    EXPECT_EQ(callImport("cdvdman", 7), 1u);  // sceCdSeek completes at once
    ASSERT_EQ(iop.cdCallbacks.size(), 1u);
    const uint64_t due = iop.cdCallbacks.begin()->first;
    EXPECT_EQ(due, iop.cycles - 2 * 4 + 128);  // queued at the import call, two steps before the end
    iop.advance(200);
    EXPECT_EQ(iop.memory.read32(0x3100), 4u);
    EXPECT_TRUE(iop.cdCallbacks.empty());
    EXPECT_EQ(callImport("cdvdman", 12), 0x14u);
}

TEST_F(ImportBinding, LoadcoreRegistersAndFindsLibraries) {
    exportTable(iop.memory, 0x3000, "fixlib", 0x0102, {0x5000, 0x5004});
    EXPECT_EQ(callImport("loadcore", 6), 0u);  // RegisterLibraryEntries(0x3000)
    EXPECT_EQ(callImport("loadcore", 6), 0u);
    ASSERT_EQ(iop.libraryRegistry.size(), 1u);
    importTable(iop.memory, 0x3800, "fixlib", 0x0101, {});
    poke(iop, 0x1000, {a::addu(16, 31, 0), a::jal(importTable(iop.memory, 0x30000, "loadcore", 1, {11})),
                       a::nop, a::jr(16), a::nop});
    EXPECT_EQ(iop.callGuest(0x1000, 0x3800, 0, 0, 0, 0, 1000), 0x3014u);
    EXPECT_EQ(callImport("loadcore", 7), 0u);
    EXPECT_EQ(callImport("loadcore", 7), 0xFFFFFFFFu);
    EXPECT_EQ(callImport("loadcore", 3), 0u);
}

}  // namespace
