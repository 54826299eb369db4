/* The EE kernel calls that gvr's own guest programs use. Each is a system call (number in v1);
   the blocks are the kernel's own layouts. */
#ifndef GVR_GUEST_KERNEL_H
#define GVR_GUEST_KERNEL_H

#include "guest.h"

/* The caller provides the stack memory as well as its size, unlike thread_param in
   guest/iop/fixrpc.c, which holds a size alone. */
typedef struct {
    s32 status;
    void (*entry)(void *arg);
    void *stack;
    s32 stackSize;
    void *gp;
    s32 initPriority;
    s32 currentPriority;
    u32 attr;
    u32 option;
} ThreadParam;

typedef struct {
    s32 count;
    s32 maxCount;
    s32 initCount;
    s32 waitThreads;
    u32 attr;
    u32 option;
} SemaParam;

typedef struct {
    u32 attr;
    u32 option;
    u32 initPattern;
} EventFlagParam;

/* AND is 0, the mere absence of EF_WAIT_OR, so no bit test can find it. EF_WAIT_CLEAR is or'ed
   onto either: 0x01 | 0x10 = 0x11. */
#define EF_WAIT_AND 0x00
#define EF_WAIT_OR 0x01
#define EF_WAIT_CLEAR 0x10
/* Belongs in the attr of EventFlagParam, not in a wait mode. */
#define EF_MULTIPLE_WAITERS 0x02

#define INTC_VBLANK_START 2
#define INTC_VBLANK_END 3

s32 CreateThread(ThreadParam *param);
s32 StartThread(s32 id, void *arg);
void ExitThread(void);
s32 GetThreadId(void);
s32 ChangeThreadPriority(s32 id, s32 priority);
s32 SleepThread(void);
s32 WakeupThread(s32 id);

s32 CreateSema(SemaParam *param);
s32 SignalSema(s32 id);
/* The i form is for interrupt handlers, which must not call the plain one. */
s32 iSignalSema(s32 id);
s32 WaitSema(s32 id);
s32 PollSema(s32 id);

s32 CreateEventFlag(EventFlagParam *param);
s32 SetEventFlag(s32 id, u32 bits);
s32 iSetEventFlag(s32 id, u32 bits);
s32 WaitEventFlag(s32 id, u32 bits, u32 mode, u32 *result);

s32 SetAlarm(u16 ticks, void (*handler)(s32 id, u16 ticks, void *arg), void *arg);

s32 AddIntcHandler(s32 cause, s32 (*handler)(s32 cause), s32 next);
s32 EnableIntc(s32 cause);

#endif
