// Call tracing from a small map file: which PCs get wrapped, the 400-record ring and the call
// counts of the report, the exit hook, and the watches (spies, guards, sentinel, RAM copy).
#include <sys/stat.h>

#include <functional>

#include "tests/mods/mods_fixture.h"

namespace {

using namespace mods_test;
namespace md = mods_detail;

// Leaves pc at 0x100900 instead of the caller's ra, which the tracer reports as an abnormal return
// ("ritorno anomalo").
void jumpsAway(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0x100900; }
// Ends with pc at 0x100600, the address it is installed at. The tracer has to take this as a
// normal return although pc is not ra.
void returnsAtEntry(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0x100600; }
// Puts 0x1234 in v0 so that a spy has a recognisable result to print, then returns to ra like an
// ordinary guest function.
void returnsOne(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->gpr[reg::v0].d[0] = 0x1234;
    ctx->pc = ctx->gpr[reg::ra].w[0];
}

// Fills the slots that the tracer may wrap. 0x100300 stays empty on purpose, because the map names
// it and a row without a function behind it must not be counted.
void placeGame() {
    slotOf(0x100100) = gameFunction<0x100100>;
    slotOf(0x100200) = returnsOne;
    slotOf(0x124028) = gameFunction<0x124028>;
    slotOf(0x10EC20) = gameFunction<0x10EC20>;
    slotOf(0x100500) = jumpsAway;
    slotOf(0x100600) = returnsAtEntry;
}

// Covers the address forms the reader accepts: with or without 0x, after blanks, and followed by
// other text. Six functions result: 0x100100, 0x100200, 0x124028 (once, though listed twice),
// 0x10EC20, 0x100500 and 0x100600. The last row has no newline and still counts.
const char* kMap =
    "name,address\n"
    "a,0x100100\n"
    "b,  100200 tail\n"
    "no comma here\n"
    "outside,4AF674\n"
    "nothing there,100300\n"
    "exit,124028\n"
    "exit again,0x124028\n"
    "excluded,10EC20\n"
    "away,100500\n"
    "entry,100600";

// Cuts the first line that holds start, beginning at start itself and without the newline. When no
// newline follows, the length is too large and substr stops at the end of the log.
std::string lineAfter(const std::string& log, const std::string& start) {
    const size_t at = log.find(start);
    if (at == std::string::npos) return "(none)";
    return log.substr(at, log.find('\n', at) - at);
}

// Runs body in a child with env set, the game's routines in place and the overrides installed
// on the guest's runtime; answers as inChild does.
std::string inGame(const input_test::Env& env, const std::function<std::string(Guest&)>& body) {
    return inChild(env, [&] {
        // The slots must be filled before the overrides are installed, because the installer wraps
        // the functions it finds there.
        placeGame();
        Guest guest;
        installGameOverrides(guest.runtime.get());
        return body(guest);
    });
}

// 455 calls are made, but the total is 452: the three calls to 0x10EC20 appear in the per-function
// counts and are left out of the total and the ring.
TEST(CallTrace, RingAndCountsOfTheReport) {
    WorkDir dir;
    const std::string map = dir.file("map.csv");
    writeFile(map, kMap);
    const std::string out = inGame({{"GVR_TRACCIA", map.c_str()}}, [](Guest& guest) {
        // One digit per check: an ordinary function gets traceWrapper, 0x124028 gets exitHook
        // instead, and 0x10EC20 is wrapped too, since its calls still have to be counted.
        const std::string slots = std::to_string(slotOf(0x100100) == md::traceWrapper) +
                                  std::to_string(slotOf(0x124028) == md::exitHook) +
                                  std::to_string(slotOf(0x10EC20) == md::traceWrapper);
        // Even i calls 0x100100 and odd i calls 0x100200, 225 times each. a0 and a1 carry i, so
        // every record tells which call it came from.
        for (uint32_t i = 0; i < 450; ++i) guest.call(i % 2 ? 0x100200 : 0x100100, i, 1000 + i, 0x100004);
        for (int i = 0; i < 3; ++i) guest.call(0x10EC20);
        guest.call(0x100500, 0, 0, 0x100044);  // abnormal return
        guest.call(0x100600, 0, 0, 0x100048);  // pc at its own entry: a normal return
        // Drops the names recorded by the game functions, so the answer ends after the three
        // digits unless the report itself calls into the game.
        calls.clear();
        printTraceReport();
        return slots + " " + calls;
    });
    EXPECT_EQ(answerOf(out), "111 ");
    const std::string log = stdoutOf(out);
    EXPECT_TRUE(contains(log, "[gvr] traccia attiva su 6 funzioni\n")) << log;
    EXPECT_TRUE(contains(log, "[gvr] ritorno anomalo: 0x100500 chiamata con ra=0x100044 sp=0x0 -> pc=0x100900\n"));
    // The abnormal-return line has the function's address followed by "chiamata", so this text
    // would be there if pc at the own entry were taken as abnormal.
    EXPECT_FALSE(contains(log, "0x100600 chiamata"));
    // Of 452 records the ring keeps the last 400, so the oldest left is call 52: a0=0x34 and
    // a1=1052=0x41c. 52 is even, hence 0x100100.
    EXPECT_TRUE(contains(log, "[gvr] traccia: 452 chiamate; ultime 400:\n"
                              "[gvr]  T 0x100100 da 0x100004 a0=0x34 a1=0x41c\n"
                              "[gvr]  T 0x100200 da 0x100004 a0=0x35 a1=0x41d\n"))
        << log;
    // The last loop call is i=449: a0=0x1c1, a1=1449=0x5a9. The counts go from high to low, and
    // equal counts put the higher address first.
    EXPECT_TRUE(contains(log, "[gvr]  T 0x100200 da 0x100004 a0=0x1c1 a1=0x5a9\n"
                              "[gvr]  T 0x100500 da 0x100044 a0=0x0 a1=0x0\n"
                              "[gvr]  T 0x100600 da 0x100048 a0=0x0 a1=0x0\n"
                              "[gvr] funzioni piu' chiamate (5 diverse):\n"
                              "[gvr]  C 225 x 0x100200\n"
                              "[gvr]  C 225 x 0x100100\n"
                              "[gvr]  C 3 x 0x10ec20\n"
                              "[gvr]  C 1 x 0x100600\n"
                              "[gvr]  C 1 x 0x100500\n"))
        << log;
}

// The hook prints the exit line and a report, then records the call, then runs the game's exit.
// The first report therefore has one call and a later one has two.
TEST(CallTrace, ExitHookReportsBeforeTheExitCallIsRecorded) {
    WorkDir dir;
    const std::string map = dir.file("map.csv");
    writeFile(map, kMap);
    const std::string out = inGame({{"GVR_TRACCIA", map.c_str()}}, [](Guest& guest) {
        guest.call(0x100100, 1);
        // Sets a negative 64-bit argument. The exit line prints it signed, as -2, while the trace
        // record prints the low 32 bits, 0xfffffffe.
        guest.ctx.gpr[reg::a0].d[0] = static_cast<uint64_t>(-2);
        guest.ctx.gpr[reg::ra].d[0] = 0x100088;
        guest.ctx.pc = 0x124028;
        slotOf(0x124028)(guest.ram, &guest.ctx, guest.runtime.get());
        // Marks where the game calls end. Nothing may follow the bar, because printing a report
        // must not run guest code.
        calls += "| ";
        printTraceReport();
        return calls;
    });
    EXPECT_EQ(answerOf(out), "game:100100 game:124028 | ");
    const std::string log = stdoutOf(out);
    // The report follows the exit line directly and counts only the earlier call to 0x100100, not
    // the exit in progress.
    EXPECT_TRUE(contains(log, "[gvr] exit(-2) chiamata da ra=0x100088\n[gvr] traccia: 1 chiamate; ultime 1:\n")) << log;
    EXPECT_TRUE(contains(log, "[gvr] traccia: 2 chiamate; ultime 2:\n[gvr]  T 0x100100 da 0x100100 a0=0x1 a1=0x0\n"
                              "[gvr]  T 0x124028 da 0x100088 a0=0xfffffffe a1=0x0\n"))
        << log;
}

// A map that opens but yields no functions still leaves tracing on with an empty report. A map
// that cannot be opened leaves it off, and the report prints nothing.
TEST(CallTrace, UnusableOrMissingMap) {
    WorkDir dir;
    const std::string map = dir.file("map.csv");
    // The first row is taken as a header even when it carries a usable address: 0x100100 has a
    // function here, yet the count stays 0.
    writeFile(map, "header,100100\nno comma\nfar,0x4AF674\n");
    const std::string unusable = inGame({{"GVR_TRACCIA", map.c_str()}}, [](Guest&) {
        printTraceReport();
        return std::string();
    });
    EXPECT_TRUE(contains(stdoutOf(unusable), "[gvr] traccia attiva su 0 funzioni\n[gvr] traccia: 0 chiamate; ultime 0:\n"
                                             "[gvr] funzioni piu' chiamate (0 diverse):\n"))
        << unusable;
    // Uses inChild directly, because the message goes to stderr during installation and the
    // capture has to surround that call.
    const std::string missing = inChild({{"GVR_TRACCIA", "/nonexistent/map.csv"}}, [] {
        placeGame();
        Guest guest;
        std::string err = captureFd(2, [&] { installGameOverrides(guest.runtime.get()); });
        printTraceReport();
        return err;
    });
    EXPECT_TRUE(contains(answerOf(missing), "[gvr] GVR_TRACCIA: mappa /nonexistent/map.csv non trovata\n"));
    // Searches stdout only. The message about the missing map was captured from stderr and comes
    // back in the answer.
    EXPECT_FALSE(contains(stdoutOf(missing), "traccia"));
}

// Each watch does its work when a wrapped function is entered, so a change made with poke shows up
// at the next call, and the order of pokes and calls below matters.
TEST(CallTrace, SpiesGuardsAndTheSentinel) {
    WorkDir dir;
    const std::string map = dir.file("map.csv");
    writeFile(map, kMap);
    const std::string out = inGame({{"GVR_TRACCIA", map.c_str()},
                                    {"GVR_SPIA", "100100+100200,100404"},
                                    {"GVR_SPIA_MAT", ""},
                                    {"GVR_GUARDIA", "500000,1FFFFFE"},
                                    {"GVR_SENTINELLA", "100200"},
                                    {"GVR_SENTINELLA_OFF", "10"}},
                                   [](Guest& guest) {
        // The guard compares with the value it last saw, 0 at first, so the first call below
        // reports 0x0 -> 0x7 and the other thirteen report no change.
        guest.poke<uint32_t>(0x500000, 7);
        const float m[4] = {1.5f, -2.0f, 0.25f, 8.0f};
        std::memcpy(guest.ram + 0x300000, m, sizeof m);
        // Two calls more than the twelve a spy prints. The limit is kept per function, since
        // 0x100200 is still printed afterwards as its number 1.
        for (int i = 0; i < 14; ++i) guest.call(0x100100, 0x300000, 0, 0x100004);
        // The sentinel watches sp minus GVR_SENTINELLA_OFF, read as hex: 0x1FFFF0 - 0x10 =
        // 0x1FFFE0.
        guest.ctx.gpr[reg::sp].d[0] = 0x1FFFF0;
        guest.call(0x100200, 0, 0, 0x100404);  // sets the sentinel on 0x1FFFE0
        // This call does not move the sentinel either: it keeps waiting for 0x100404, the ra of
        // the first call.
        guest.call(0x100200, 0, 0, 0x100500);  // another caller: not spied
        // Stores the ra in the stack word, as a function saving its return address would. The
        // sentinel arms only once it finds this value there.
        guest.poke<uint32_t>(0x1FFFE0, 0x100404);
        guest.poke<uint32_t>(0x500000, 9);
        guest.call(0x100100, 0x300000, 0, 0x100004);  // arms the sentinel
        guest.poke<uint32_t>(0x1FFFE0, 0xDEAD);
        guest.call(0x100100, 0x300000, 0, 0x100004);  // fires it
        guest.poke<uint32_t>(0x1FFFE0, 0xBEEF);
        guest.call(0x100100, 0x300000, 0, 0x100004);  // never again
        return std::string();
    });
    const std::string log = stdoutOf(out);
    // Counts occurrences of part in the log. The search resumes one character after each hit, so
    // it ends when find returns npos.
    auto count = [&](const std::string& part) {
        size_t n = 0;
        for (size_t at = 0; (at = log.find(part, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // Seventeen calls reach 0x100100 in all, and the entry, result and float lines each stop at
    // twelve.
    EXPECT_EQ(count("[gvr] spia 0x100100 da 0x100004"), 12u) << log;
    EXPECT_EQ(count("[gvr] spia 0x100100 -> v0="), 12u);
    EXPECT_EQ(count("[gvr] spia    1.5 -2 0.25 8\n"), 12u);
    EXPECT_EQ(lineAfter(log, "[gvr] spia 0x100200"),
              "[gvr] spia 0x100200 da 0x100404 (n.1): a0=0 a1=0 a2=0 a3=0 sp=1ffff0");
    // Exactly one result line: the filter 100200,100404 lets through only the call whose ra is
    // 0x100404.
    EXPECT_EQ(count("[gvr] spia 0x100200 -> v0=1234\n"), 1u);
    EXPECT_EQ(lineAfter(log, "[gvr] guardia"), "[gvr] guardia [0x500000]: 0x0 -> 0x7, prima di 0x100100 (ra 0x100004, sp=0, a0=300000 a1=0)");
    EXPECT_TRUE(contains(log, "[gvr] guardia [0x500000]: 0x7 -> 0x9, prima di 0x100100"));
    // A guard reads four bytes, and 0x1FFFFFE + 4 passes the end of RAM at 0x2000000. The address
    // is refused while the other guard goes on working.
    EXPECT_TRUE(contains(log, "GVR_GUARDIA: guest address 0x01fffffe (4 bytes) lies outside guest RAM and the scratchpad, refused"));
    EXPECT_TRUE(contains(log, "[gvr] sentinella su [0x1fffe0] = ra 0x100404 di 0x100200\n"));
    // The search is case-sensitive: the line that sets the sentinel is in lower case, so this
    // counts firings only. The later change to 0xBEEF adds none.
    EXPECT_EQ(count("SENTINELLA"), 1u);
    EXPECT_TRUE(contains(log, "[gvr] SENTINELLA: [0x1fffe0] da 0x100404 a 0xdead, prima della chiamata a 0x100100 (ra 0x100004)\n"))
        << log;
}

// The request is function, call number, path, and the call number counts from 1.
TEST(CallTrace, RamCopyAtTheNthCall) {
    WorkDir dir;
    const std::string map = dir.file("map.csv");
    writeFile(map, kMap);
    const std::string ram = dir.file("ram.bin");
    const std::string request = "100100,3," + ram;
    const std::string out = inGame({{"GVR_TRACCIA", map.c_str()}, {"GVR_RAMDUMP", request.c_str()}}, [](Guest& guest) {
        for (uint32_t i = 0; i < 5; ++i) {
            // Changes with every call, so the word found in the file tells at which call the copy
            // was taken.
            guest.poke<uint32_t>(0x1000, i);
            guest.call(0x100100, 0x40 + i, 0, 0x100004);
        }
        return std::string();
    });
    EXPECT_TRUE(contains(stdoutOf(out), "[gvr] RAM copiata in " + ram + " (0x100100, chiamata 3, a0=42 ra=0x100004)\n"));
    struct stat st {};
    EXPECT_EQ(stat(ram.c_str(), &st), 0);  // no ASSERT: the child must reach the next inChild
    // The whole 32 MB of guest RAM, so an offset in the file equals a guest address.
    EXPECT_EQ(st.st_size, 0x2000000);
    std::ifstream in(ram, std::ios::binary);
    in.seekg(0x1000);
    // Starts at a value no call writes, so a failed read cannot pass for a match.
    uint32_t word = 99;
    in.read(reinterpret_cast<char*>(&word), 4);
    // The third call has i=2. A copy made at the end of the run would hold 4.
    EXPECT_EQ(word, 2u);

    // The folder does not exist, so the file cannot be created. The failure is reported and the
    // guest call still returns.
    const std::string bad = "100100,1,/nonexistent/ram.bin";
    const std::string refused = inGame({{"GVR_TRACCIA", map.c_str()}, {"GVR_RAMDUMP", bad.c_str()}}, [](Guest& guest) {
        guest.call(0x100100);
        return std::string();
    });
    EXPECT_FALSE(contains(stdoutOf(refused), "RAM copiata")) << refused;
    EXPECT_TRUE(contains(stdoutOf(refused), "[gvr] RAM non copiata: /nonexistent/ram.bin cannot be written")) << refused;
    // Two fields instead of three: the request is quoted back in a message, and the guest runs on.
    const std::string shortRequest = inGame({{"GVR_TRACCIA", map.c_str()}, {"GVR_RAMDUMP", "100100,1"}}, [](Guest& guest) {
        guest.call(0x100100);
        return std::string();
    });
    EXPECT_TRUE(contains(stdoutOf(shortRequest), "[gvr] GVR_RAMDUMP: \"100100,1\" is not pc,call,path")) << shortRequest;
}

}  // namespace
