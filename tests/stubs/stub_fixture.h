// Shared pieces of the library-stub tests: a runtime with guest memory, a fresh guest context,
// and helpers to place arguments, call a handler and read guest memory back.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "runtime/ps2_runtime.h"
#include "stubs/guest_printf.h"
#include "stubs/ps2_stubs.h"
#include "stubs/stub_convention.h"

using StubHandler = void (*)(uint8_t*, R5900Context*, PS2Runtime*);

class StubTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->memory.initialize());
        rdram = runtime->memory.getRDRAM();
        scratchpad = runtime->memory.getScratchpad();
        ASSERT_NE(rdram, nullptr);
        ctx = R5900Context{};
    }

    // a0, a1, ... in order (t0-t3 after a3), low 32 bits; the upper bits are left zero.
    void args(std::initializer_list<uint32_t> values) {
        int r = reg::a0;
        for (uint32_t v : values) {
            ctx.gpr[r] = Gpr128{};
            ctx.gpr[r].w[0] = v;
            ++r;
        }
    }
    void call(StubHandler handler) { handler(rdram, &ctx, runtime.get()); }

    uint64_t v0() const { return ctx.gpr[reg::v0].d[0]; }
    int64_t v0s() const { return ctx.gpr[reg::v0].sd[0]; }
    uint64_t v0High() const { return ctx.gpr[reg::v0].d[1]; }

    void poke(uint32_t offset, const std::string& bytes) { std::memcpy(rdram + offset, bytes.data(), bytes.size()); }
    // A C string (with its NUL) at a RAM offset.
    void putString(uint32_t offset, const std::string& text) { poke(offset, text + std::string(1, '\0')); }
    std::string peek(uint32_t offset, size_t n) const {
        return std::string(reinterpret_cast<const char*>(rdram + offset), n);
    }
    void putWord(uint32_t offset, uint32_t value) { std::memcpy(rdram + offset, &value, 4); }
    uint32_t word(uint32_t offset) const {
        uint32_t value = 0;
        std::memcpy(&value, rdram + offset, 4);
        return value;
    }

    std::unique_ptr<PS2Runtime> runtime;
    uint8_t* rdram = nullptr;
    uint8_t* scratchpad = nullptr;
    R5900Context ctx{};
};
