/* System-call wrappers that the suite uses beyond those of guest/lib/kernel.S: the call number
   in v1, the arguments in a0..a3, the result in v0. */
    .set noreorder
    .text

.macro SUITE_SYSCALL name, number
    .globl \name
    .ent \name
\name:
    li      $v1, \number
    syscall
    jr      $ra
    nop
    .end \name
.endm

SUITE_SYSCALL DeleteThread, 0x21
SUITE_SYSCALL TerminateThread, 0x25
SUITE_SYSCALL RotateThreadReadyQueue, 0x2B
SUITE_SYSCALL ReleaseWaitThread, 0x2D
SUITE_SYSCALL ReferThreadStatus, 0x30
SUITE_SYSCALL iWakeupThread, -0x34
SUITE_SYSCALL CancelWakeupThread, 0x35
SUITE_SYSCALL SuspendThread, 0x37
SUITE_SYSCALL ResumeThread, 0x39
SUITE_SYSCALL DeleteSema, 0x41
SUITE_SYSCALL ReferSemaStatus, 0x47
SUITE_SYSCALL DeleteEventFlag, 0x51
SUITE_SYSCALL ClearEventFlag, 0x54
SUITE_SYSCALL PollEventFlag, 0x57
SUITE_SYSCALL CancelAlarm, 0x19
