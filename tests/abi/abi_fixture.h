// Shared pieces of the guest ABI tests: a runtime with guest memory, a scheduler whose
// chargeCycles answers from a script, and host functions bound in the guest function table.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/function_table.h"
#include "runtime/guest_abi.h"
#include "runtime/guest_abi_impl.h"
#include "runtime/ps2_runtime.h"

// Answers chargeCycles from the script (false once the script is used up) and records the
// charges it was asked for.
struct ScriptedScheduler {
    std::deque<bool> answers;
    std::vector<uint32_t> charges;

    bool chargeCycles(uint32_t cycles) {
        charges.push_back(cycles);
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class AbiTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->memory.initialize());
        rdram = runtime->memory.getRDRAM();
        ctx = &runtime->mainContext;
    }
    void TearDown() override {
        for (const uint32_t pc : bound) {
            replaceGuestFunction(runtime.get(), pc, nullptr);
        }
    }

    void bind(uint32_t pc, GuestFunction fn) {
        ASSERT_GE(guestFunctionSlot(pc), 0);
        ASSERT_TRUE(replaceGuestFunction(runtime.get(), pc, fn));
        bound.push_back(pc);
    }

    void writeWord(uint32_t offset, uint32_t value) { std::memcpy(rdram + offset, &value, 4); }
    uint32_t readWord(uint32_t offset) const {
        uint32_t value = 0;
        std::memcpy(&value, rdram + offset, 4);
        return value;
    }

    std::unique_ptr<PS2Runtime> runtime;
    uint8_t* rdram = nullptr;
    R5900Context* ctx = nullptr;
    std::vector<uint32_t> bound;
};

// Runs fn on a fresh host thread, whose trace of looked-up PCs starts empty.
template <class Fn>
void onFreshThread(Fn&& fn) {
    std::thread thread(std::forward<Fn>(fn));
    thread.join();
}
