/* System-call wrappers for gvr's own guest programs: the call number goes in v1, the
   arguments stay in a0..a3, the result comes back in v0. */
    .set noreorder
    .text

.macro SYSCALL_WRAPPER name, number
    .globl \name
    .ent \name
\name:
    li      $v1, \number
    syscall
    jr      $ra
    nop
    .end \name
.endm

SYSCALL_WRAPPER AddIntcHandler, 0x10
SYSCALL_WRAPPER EnableIntc, 0x14
SYSCALL_WRAPPER SetAlarm, 0x18
SYSCALL_WRAPPER CreateThread, 0x20
SYSCALL_WRAPPER StartThread, 0x22
SYSCALL_WRAPPER ExitThread, 0x23
SYSCALL_WRAPPER ChangeThreadPriority, 0x29
SYSCALL_WRAPPER GetThreadId, 0x2F
SYSCALL_WRAPPER SleepThread, 0x32
SYSCALL_WRAPPER WakeupThread, 0x33
SYSCALL_WRAPPER CreateSema, 0x40
SYSCALL_WRAPPER SignalSema, 0x42
SYSCALL_WRAPPER iSignalSema, -0x43
SYSCALL_WRAPPER WaitSema, 0x44
SYSCALL_WRAPPER PollSema, 0x45
SYSCALL_WRAPPER CreateEventFlag, 0x50
SYSCALL_WRAPPER SetEventFlag, 0x52
SYSCALL_WRAPPER iSetEventFlag, -0x53
SYSCALL_WRAPPER WaitEventFlag, 0x56
