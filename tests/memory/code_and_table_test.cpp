// Code regions with their messages, the code-modified log of RAM stores, and the guest
// function table: slot rule, lookup with its error line and trace, replacement.
#include <thread>

#include "memory_fixture.h"
#include "runtime/engine_log.h"
#include "runtime/function_table.h"
#include "runtime/ps2_runtime.h"

namespace {
std::vector<std::string> logLinesSince(uint64_t sequence) {
    std::vector<std::string> out;
    for (const EngineLogEntry& e : engineLogSnapshot())
        if (e.sequence > sequence) out.push_back(e.line);
    return out;
}
// Answers 0 for an empty log; otherwise relies on the snapshot ending with its newest entry. Tests
// take this mark before an action and hand it to logLinesSince, whose strict comparison leaves out
// the marked entry itself.
uint64_t lastLogSequence() {
    auto all = engineLogSnapshot();
    return all.empty() ? 0 : all.back().sequence;
}
// Serves as a recognisable address in the table; the tests compare the pointer and do not run it.
void guestA(uint8_t*, R5900Context*, PS2Runtime*) {}
}  // namespace

TEST_F(MemoryTest, CodeRegionRegistration) {
    const uint64_t seq = lastLogSequence();
    testing::internal::CaptureStderr();
    mem.registerCodeRegion(0x100000, 0x100000);
    // The size is 0x2000001, one byte above the 32 MB limit. The registration of 0x100000 to
    // 0x2100000 further down is exactly 32 MB and is accepted.
    mem.registerCodeRegion(0x100000, 0x2100001);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ignoring invalid code region: start=0x100000 end=0x100000\n"
              "Ignoring oversized code region: start=0x100000 end=0x2100001\n");
    mem.registerCodeRegion(0x100000, 0x4af674);
    // Repeating a known range adds neither a second log line nor a second region.
    mem.registerCodeRegion(0x100000, 0x4af674);
    EXPECT_EQ(logLinesSince(seq), std::vector<std::string>{"Registered code region: 100000 - 4af674"});
    EXPECT_EQ(mem.codeRegions.size(), 1u);
    mem.registerCodeRegion(0x100000, 0x2100000);
    EXPECT_EQ(mem.codeRegions.size(), 2u);
    // The 32 MB region has to go first, since it would also cover 0x4af674 and turn that expected
    // miss into a hit.
    mem.codeRegions.pop_back();
    // The range is half-open: its last byte 0x4af673 is inside, its end 0x4af674 is not.
    for (auto [address, inside] : {std::pair{0x100000u, true}, {0x4af673u, true},
                                   {0x4af674u, false}, {0xFFFFCu, false}})
        EXPECT_EQ(mem.isCodeAddress(address), inside) << std::hex << address;
}

TEST_F(MemoryTest, StoresIntoCodeAreLoggedPerWord) {
    mem.registerCodeRegion(0x100000, 0x4af674);
    mem.registerCodeRegion(0x100004, 0x100100);
    uint64_t seq = lastLogSequence();
    // The store spans the four words from 0x4af670 to 0x4af67c, but only the first lies below the
    // region's end, so one line is logged.
    mem.write128(0x4af670, Gpr128{});
    EXPECT_EQ(logLinesSince(seq), std::vector<std::string>{"Marked code at 4af670 as modified"});
    seq = lastLogSequence();
    mem.write64(0x100000, 0);  // two words in the first range, one in the second
    EXPECT_EQ(logLinesSince(seq),
              (std::vector<std::string>{"Marked code at 100000 as modified",
                                        "Marked code at 100004 as modified",
                                        "Marked code at 100004 as modified"}));
    seq = lastLogSequence();
    mem.write32(0x80100000, 0);  // another mirror: not the registered range
    mem.write16(0x100000, 0);    // narrow stores are not logged
    mem.write8(0x100000, 0);
    EXPECT_TRUE(logLinesSince(seq).empty());
    // In 32 bits 0xFFFFFFFC + 8 would come out as 4. No log line is checked here; the call just
    // has to return.
    mem.markCodeModified(0xFFFFFFFC, 8);  // the end of the address space does not wrap
}

TEST(GuestFunctionTable, SlotRule) {
    EXPECT_EQ(guestFunctionSlot(0x100008), 0);
    // Slots count words from 0x100008: (0x4AF670 - 0x100008) / 4 = 966042, the last one, because
    // the table's end 0x4AF674 is exclusive.
    EXPECT_EQ(guestFunctionSlot(0x4AF670), 966042);
    EXPECT_EQ(guestFunctionSlot(0x4AF674), -1);
    EXPECT_EQ(guestFunctionSlot(0x100004), -1);
    // Inside the table's range but not on a word boundary, so it has no slot.
    EXPECT_EQ(guestFunctionSlot(0x100009), -1);
    EXPECT_EQ(guestFunctionSlot(0), -1);
}

TEST(GuestFunctionTable, ReplaceAndLookup) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(replaceGuestFunction(nullptr, 0x4AF674, guestA));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[function-table] cannot replace guest PC 0x4af674: outside generated dense table "
              "[0x100008, 0x4af674)\n");
    EXPECT_FALSE(isGuestFunction(nullptr, 0x200000));
    EXPECT_TRUE(replaceGuestFunction(nullptr, 0x200000, guestA));
    EXPECT_TRUE(isGuestFunction(nullptr, 0x200000));
    EXPECT_EQ(lookupGuestFunction(nullptr, 0x200000), &guestA);
    // A null function empties the slot and still counts as a successful replacement. The next
    // lookup then falls back to the stub instead of returning null.
    EXPECT_TRUE(replaceGuestFunction(nullptr, 0x200000, nullptr));
    testing::internal::CaptureStderr();
    EXPECT_EQ(lookupGuestFunction(nullptr, 0x200000), &missingFunctionStub);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("guest PC 0x200000"), std::string::npos);
}

TEST(GuestFunctionTable, MissingLookupLineAndTrace) {
    // A new thread starts with an empty trace whatever other tests have looked up, which makes the
    // exact trace text predictable.
    std::thread([] {
        EXPECT_EQ(formatPcTrace(), "(empty)");
        EXPECT_FALSE(isGuestFunction(nullptr, 0x100008));
        EXPECT_EQ(formatPcTrace(), "(empty)");  // a test records nothing
        ASSERT_TRUE(replaceGuestFunction(nullptr, 0x100008, guestA));
        ASSERT_TRUE(replaceGuestFunction(nullptr, 0x100010, guestA));
        // The results are ignored: these two successful lookups are there to put their addresses
        // into the trace.
        lookupGuestFunction(nullptr, 0x100008);
        lookupGuestFunction(nullptr, 0x100010);
        testing::internal::CaptureStderr();
        // The missing address is recorded before the line is printed, so it closes its own trace.
        // With a null runtime the region field reads "no".
        EXPECT_EQ(lookupGuestFunction(nullptr, 0x200000), &missingFunctionStub);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: No exact recompiled function for guest PC 0x200000 tableBase=0x100008 "
                  "tableEnd=0x4af674 codeRegion=no trace=0x100008 -> 0x100010 -> 0x200000\n");
        // Entries outlive this thread, and CodeRegionFieldAndNeverNull needs 0x100010 to be
        // without a function.
        replaceGuestFunction(nullptr, 0x100008, nullptr);
        replaceGuestFunction(nullptr, 0x100010, nullptr);
    }).join();
}

TEST(GuestFunctionTable, TraceKeepsTheLast64) {
    std::thread([] {
        ASSERT_TRUE(replaceGuestFunction(nullptr, 0x300000, guestA));
        // One lookup more than the trace holds; the 64 entries that remain are joined by 63
        // arrows.
        for (uint32_t i = 0; i < 65; ++i) lookupGuestFunction(nullptr, 0x300000);
        const std::string trace = formatPcTrace();
        size_t arrows = 0;
        for (size_t p = trace.find(" -> "); p != std::string::npos; p = trace.find(" -> ", p + 1)) ++arrows;
        EXPECT_EQ(arrows, 63u);
        replaceGuestFunction(nullptr, 0x300000, nullptr);
        // Oldest first: after a wrap the ring starts at its next write position.
        for (uint32_t i = 0; i < 64; ++i) {
            testing::internal::CaptureStderr();
            // Failed lookups are recorded too. After 65 + 64 = 129 entries the next write position
            // is 129 % 64 = 1, so output starting at position 0 would put the newest address
            // first.
            lookupGuestFunction(nullptr, 0x400000 + i * 4);
            testing::internal::GetCapturedStderr();
        }
        // The 19 characters stop just before the last digit of the second address, 0x400004.
        EXPECT_EQ(formatPcTrace().substr(0, 19), "0x400000 -> 0x40000");
        EXPECT_EQ(formatPcTrace().substr(formatPcTrace().size() - 8), "0x4000fc");
    }).join();
}

TEST(GuestFunctionTable, CodeRegionFieldAndNeverNull) {
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize());
    runtime.memory.registerCodeRegion(0x100000, 0x4af674);
    testing::internal::CaptureStderr();
    EXPECT_EQ(lookupGuestFunction(&runtime, 0x100010), &missingFunctionStub);
    // Address 0 lies below the table and 0x100011 is misaligned; having no slot, both still get
    // the stub rather than null.
    EXPECT_EQ(lookupGuestFunction(&runtime, 0), &missingFunctionStub);
    EXPECT_EQ(lookupGuestFunction(&runtime, 0x100011), &missingFunctionStub);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("guest PC 0x100010 tableBase=0x100008 tableEnd=0x4af674 codeRegion=yes"),
              std::string::npos);
    EXPECT_NE(err.find("guest PC 0x0 tableBase=0x100008 tableEnd=0x4af674 codeRegion=no"),
              std::string::npos);
}
