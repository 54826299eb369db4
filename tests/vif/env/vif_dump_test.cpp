// The VIF1 trace (GVR_VIFDUMP) and the microprogram dumps (GVR_MPGDUMP), each in a child
// process, since both are read once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "tests/program/capture_fd.h"
#include "tests/support/child_process.h"
#include "tests/vif/vif_fixture.h"
#include "vu/vif_dma.h"

using testing_support::runInChild;

namespace {
std::vector<uint8_t> words(std::initializer_list<uint32_t> list) { return VifStream().words(list).bytes; }
}  // namespace

TEST(VifTrace, TracesNonNopCodesUpToTheCount) {
    const auto r = runInChild({{"GVR_VIFDUMP", "3"}}, [] {
        PS2Memory mem;
        mem.initialize(kRdramSize);
        // Ten words make 40 bytes. The four words after 0x6C010000 are its data, so the next code
        // sits at 32. The NOPs at 0 and 8 use up none of the count of 3, and the code at 36 is the
        // fourth, so it goes untraced.
        const auto s = words({0, 0x01000404, 0, 0x6C010000, 1, 2, 3, 4, 0x07000001, 0x07000002});
        return captureFd(1, [&] { vif1ProcessCommands(mem, s.data(), static_cast<uint32_t>(s.size())); });
    });
    EXPECT_EQ(r.output,
              "[vif] 01000404 pos=4/40 cycle=0 mode=0 mask=0 tops=0\n"
              "[vif] 6c010000 pos=12/40 cycle=404 mode=0 mask=0 tops=0 dati 00000001 00000002 00000003 00000004\n"
              "[vif] 07000001 pos=32/40 cycle=404 mode=0 mask=0 tops=0\n");
}

TEST(MicroprogramDump, OneFilePerNumValue) {
    // Built once in the parent, so the setting and the path opened in the child agree; the process
    // id keeps simultaneous runs apart.
    const std::string prefix = std::string(::testing::TempDir()) + "gvr-mpg-" + std::to_string(getpid());
    const auto r = runInChild({{"GVR_MPGDUMP", prefix.c_str()}}, [&] {
        PS2Memory mem;
        mem.initialize(kRdramSize);
        auto s = words({0x4A010002, 0x11111111, 0x22222222});  // NUM 1 at 16
        vif1ProcessCommands(mem, s.data(), static_cast<uint32_t>(s.size()));
        // Byte 4 is the first one after the code word. A second dump would put 0x33 where the
        // check below wants 0x11.
        s[4] = 0x33;  // other code, same NUM: not dumped again
        vif1ProcessCommands(mem, s.data(), static_cast<uint32_t>(s.size()));
        std::FILE* f = std::fopen((prefix + "_1.bin").c_str(), "rb");
        if (!f) return std::string("no file");
        // Larger than the expected file, so extra bytes show up as a wrong size.
        std::vector<uint8_t> bytes(40000);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        std::remove((prefix + "_1.bin").c_str());
        std::string out = std::to_string(bytes.size());
        // The size is tested first, which keeps the indexing in bounds for a short file. Micro
        // memory fills the last 33352 - 16968 = 16384 bytes, and the upload starts 16 bytes into
        // it.
        out += bytes.size() == 33352 && bytes[16968 + 16] == 0x11 && bytes[16967] == 0 ? " ok" : " wrong";
        return out;
    });
    EXPECT_EQ(r.output, "33352 ok");
}
