// The guest's file calls: open, close, read, write, seek, mkdir, chdir, rmdir, getstat and
// remove on the host file layer, with every guest pointer and count bounded by guest memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "storage/guest_paths.h"

struct R5900Context;
class PS2Runtime;

// The device roots of the host path configuration, fresh for each call.
GuestDeviceRoots makeGuestDeviceRoots();

// Receives every complete VAG sound file the guest read and closed (data, byte count, the guest
// address of the first read), for the host sound-effect player's cache.
using VagSampleSink = std::function<void(PS2Runtime* runtime, const uint8_t* data, size_t size,
                                         uint32_t guestAddress)>;
void setVagSampleSink(VagSampleSink sink);

namespace ps2_syscalls {
void fioOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioLseek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRmdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRemove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
}  // namespace ps2_syscalls
