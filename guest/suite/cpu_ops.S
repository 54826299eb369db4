/* Integer, branch and memory forms for the cpu program. Each routine writes its results to
   the word array in a0 (or returns them in v0); the C side compares them with fixed values. */
    .set noreorder
    .set noat
    .set gp=64              /* LD and SD are single instructions, not o32 register pairs */
    .text

#define FUNC(name) .globl name; .type name, @function; .ent name; name:
#define END(name) .end name; .size name, . - name

/* t_arith(out, a, b): 32-bit ALU, shifts, immediates, conditional moves, multiply, divide. */
FUNC(t_arith)
    addu    $t0, $a1, $a2
    sw      $t0, 0($a0)
    subu    $t0, $a1, $a2
    sw      $t0, 4($a0)
    and     $t0, $a1, $a2
    sw      $t0, 8($a0)
    or      $t0, $a1, $a2
    sw      $t0, 12($a0)
    xor     $t0, $a1, $a2
    sw      $t0, 16($a0)
    nor     $t0, $a1, $a2
    sw      $t0, 20($a0)
    slt     $t0, $a1, $a2
    sw      $t0, 24($a0)
    sltu    $t0, $a1, $a2
    sw      $t0, 28($a0)
    sll     $t0, $a1, 7
    sw      $t0, 32($a0)
    srl     $t0, $a1, 7
    sw      $t0, 36($a0)
    sra     $t0, $a1, 7
    sw      $t0, 40($a0)
    andi    $t0, $a1, 0x8001
    sw      $t0, 44($a0)
    sllv    $t0, $a1, $a2
    sw      $t0, 48($a0)
    srav    $t0, $a1, $a2
    sw      $t0, 52($a0)
    slti    $t0, $a1, -5
    sw      $t0, 56($a0)
    sltiu   $t0, $a1, -5
    sw      $t0, 60($a0)
    lui     $t0, 0x8765
    ori     $t0, $t0, 0x4321
    sw      $t0, 64($a0)
    xori    $t0, $a1, 0xffff
    sw      $t0, 68($a0)
    li      $t0, 1
    movz    $t0, $a1, $zero
    sw      $t0, 72($a0)
    li      $t0, 1
    movn    $t0, $a1, $zero
    sw      $t0, 76($a0)
    mult    $a1, $a2
    mflo    $t0
    mfhi    $t1
    sw      $t0, 80($a0)
    sw      $t1, 84($a0)
    multu   $a1, $a2
    mflo    $t0
    mfhi    $t1
    sw      $t0, 88($a0)
    sw      $t1, 92($a0)
    div     $zero, $a1, $a2
    mflo    $t0
    mfhi    $t1
    sw      $t0, 96($a0)
    sw      $t1, 100($a0)
    divu    $zero, $a1, $a2
    mflo    $t0
    mfhi    $t1
    sw      $t0, 104($a0)
    sw      $t1, 108($a0)
    mult    $t0, $a1, $a2           /* the R5900 form: rd := LO */
    sw      $t0, 112($a0)
    mthi    $zero
    li      $t1, 1000
    mtlo    $t1
    madd    $t0, $a2, $a2           /* HI:LO += b * b, rd := LO */
    sw      $t0, 116($a0)
    addiu   $t0, $a1, -32768
    jr      $ra
    sw      $t0, 120($a0)           /* in the delay slot */
END(t_arith)

/* t_dword(out64, hi, lo): 64-bit forms on x = hi:lo. */
FUNC(t_dword)
    dsll32  $t0, $a1, 0
    dsll32  $t1, $a2, 0
    dsrl32  $t1, $t1, 0
    or      $t0, $t0, $t1           /* x */
    daddu   $t2, $t0, $t0
    sd      $t2, 0($a0)
    dsra32  $t2, $t0, 4
    sd      $t2, 8($a0)
    dsrl    $t2, $t0, 12
    sd      $t2, 16($a0)
    dsubu   $t2, $zero, $t0
    sd      $t2, 24($a0)
    daddiu  $t2, $t0, -1
    sd      $t2, 32($a0)
    addu    $t2, $t0, $zero         /* a 32-bit result is sign-extended */
    sd      $t2, 40($a0)
    li      $t3, 40
    dsllv   $t2, $t0, $t3
    sd      $t2, 48($a0)
    dsrav   $t2, $t0, $t3
    sd      $t2, 56($a0)
    dsll    $t2, $t0, 3
    jr      $ra
    sd      $t2, 64($a0)
END(t_dword)

/* t_memory(out, src, dst): loads of each width and sign, unaligned pairs, quadwords, the
   uncached mirror of RAM and the scratchpad. src holds bytes 0x80, 0x81, ... 0x9f. */
FUNC(t_memory)
    lb      $t0, 0($a1)
    sw      $t0, 0($a0)
    lbu     $t0, 0($a1)
    sw      $t0, 4($a0)
    lh      $t0, 2($a1)
    sw      $t0, 8($a0)
    lhu     $t0, 2($a1)
    sw      $t0, 12($a0)
    lw      $t0, 4($a1)
    dsrl32  $t1, $t0, 0
    sw      $t1, 16($a0)            /* upper word of a sign-extended load */
    lwu     $t0, 4($a1)
    dsrl32  $t1, $t0, 0
    sw      $t1, 20($a0)            /* upper word of a zero-extended load */
    ld      $t0, 8($a1)
    sw      $t0, 24($a0)
    dsrl32  $t1, $t0, 0
    sw      $t1, 28($a0)
    lwr     $t0, 1($a1)
    lwl     $t0, 4($a1)
    sw      $t0, 32($a0)            /* the word at src + 1 */
    ldr     $t0, 3($a1)
    ldl     $t0, 10($a1)
    sw      $t0, 36($a0)            /* low word of the doubleword at src + 3 */
    lq      $t0, 16($a1)
    sq      $t0, 0($a2)
    li      $t1, 0x11223344
    swr     $t1, 17($a2)
    swl     $t1, 20($a2)            /* bytes 44 33 22 11 at dst + 17 */
    li      $t1, 0xa5
    sb      $t1, 24($a2)
    li      $t1, 0xbeef
    sh      $t1, 26($a2)
    lui     $t2, 0x2000
    or      $t2, $t2, $a2
    li      $t1, 0x600dcafe
    sw      $t1, 28($t2)            /* through the uncached mirror */
    lw      $t1, 28($a2)
    sw      $t1, 40($a0)
    lui     $t2, 0x7000
    li      $t1, 0x5c2a7c4
    sw      $t1, 0x3ff0($t2)        /* scratchpad */
    lw      $t1, 0x3ff0($t2)
    sw      $t1, 44($a0)
    lq      $t0, 0($a1)
    sq      $t0, 0x3fe0($t2)
    lw      $t1, 0x3fec($t2)
    jr      $ra
    sw      $t1, 48($a0)
END(t_memory)

/* t_branch(a): bit n of v0 is set when condition n holds for the signed a. */
.macro COND op, bit
    \op     $a0, 91f
    nop
    b       92f
    nop
91: ori     $v0, $v0, \bit
92:
.endm

FUNC(t_branch)
    move    $v0, $zero
    COND    beqz, 0x01
    COND    bnez, 0x02
    COND    bltz, 0x04
    COND    bgez, 0x08
    COND    blez, 0x10
    COND    bgtz, 0x20
    move    $t9, $ra
    bltzal  $a0, 93f
    nop
    b       94f
    nop
93: ori     $v0, $v0, 0x40
94: bgezal  $a0, 95f
    nop
    b       96f
    nop
95: ori     $v0, $v0, 0x80
96: jr      $t9
    nop
END(t_branch)

/* t_likely(a): a likely branch runs its slot only when taken. */
FUNC(t_likely)
    move    $v0, $zero
    beql    $a0, $zero, 1f
    addiu   $v0, $v0, 0x100
    addiu   $v0, $v0, 0x1000
1:  bnel    $a0, $zero, 2f
    lui     $v0, 0x1
    ori     $v0, $v0, 0x7
2:  jr      $ra
    nop
END(t_likely)

/* t_loop(n): a counted loop with its back-edge, sum of i * i for i < n. */
FUNC(t_loop)
    move    $v0, $zero
    beqz    $a0, 2f
    move    $t0, $zero
1:  mult    $t1, $t0, $t0
    addiu   $t0, $t0, 1
    bne     $t0, $a0, 1b
    addu    $v0, $v0, $t1
2:  jr      $ra
    nop
END(t_loop)

FUNC(t_triple)
    sll     $v0, $a0, 1
    jr      $ra
    addu    $v0, $v0, $a0
END(t_triple)

/* t_calls(a): JAL, JALR and BAL to other functions: 3 * (3 * a) + a + 1. */
FUNC(t_calls)
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    move    $s0, $a0
    jal     t_triple
    nop
    la      $t0, t_triple
    jalr    $t0
    move    $a0, $v0
    bal     1f
    addu    $v0, $v0, $s0
    b       2f
    nop
1:  jr      $ra
    addiu   $v0, $v0, 1
2:  lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END(t_calls)

/* t_table(i): JR through a table of code addresses, i in 0..3. */
FUNC(t_table)
    sll     $t0, $a0, 2
    la      $t1, t_table_targets
    addu    $t1, $t1, $t0
    lw      $t1, 0($t1)
    jr      $t1
    nop
t_table_case0:
    jr      $ra
    li      $v0, 100
t_table_case1:
    jr      $ra
    li      $v0, 201
t_table_case2:
    jr      $ra
    li      $v0, 302
t_table_case3:
    jr      $ra
    li      $v0, 403
END(t_table)
    .section .rodata
    .align 2
t_table_targets:
    .word t_table_case0, t_table_case1, t_table_case2, t_table_case3
    .text

/* t_exceptions(out): an ADDI that overflows keeps its destination and records exception 12
   (Cause, EPC, Status.EXL), also in a delay slot; a TEQ that traps records 13. Status is
   restored after each. */
FUNC(t_exceptions)
    mfc0    $t4, $12
    li      $t0, 0x7fffffff
    li      $v0, 0x1234
    .globl  t_overflow_at
t_overflow_at:
    addi    $v0, $t0, 1
    mfc0    $t1, $13
    mfc0    $t2, $14
    mfc0    $t3, $12
    sw      $v0, 0($a0)
    sw      $t1, 4($a0)
    sw      $t2, 8($a0)
    sw      $t3, 12($a0)
    mtc0    $t4, $12
    sync.p
    addi    $v1, $t0, -1
    sw      $v1, 16($a0)
    .globl  t_trap_at
t_trap_at:
    teq     $zero, $zero
    mfc0    $t1, $13
    mfc0    $t2, $14
    sw      $t1, 20($a0)
    sw      $t2, 24($a0)
    mtc0    $t4, $12
    sync.p
    .globl  t_slot_branch_at
t_slot_branch_at:
    b       1f
    addi    $v0, $t0, 1             /* overflows in a delay slot: EPC is the branch, BD set */
1:  mfc0    $t1, $13
    mfc0    $t2, $14
    sw      $t1, 28($a0)
    sw      $t2, 32($a0)
    mtc0    $t4, $12
    sync.p
    jr      $ra
    nop
END(t_exceptions)

/* t_syscall(out): GetThreadId by a SYSCALL made here, in its normal and interrupt numbers. */
FUNC(t_syscall)
    li      $v1, 0x2f
    syscall
    sw      $v0, 0($a0)
    li      $v1, -0x2f
    syscall
    jr      $ra
    sw      $v0, 4($a0)
END(t_syscall)
