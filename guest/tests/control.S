/* Translator test routines: delay slots, likely branches, calls, slot entries, traps, loop
   ticks, yields and tail-call loops. Each is a function of its own; the harness calls them
   with arguments in a0-a3 and reads the results from v0/v1 and the context. */
    .set noreorder
    .text

#define FUNC(name) .globl name; .type name, @function; .ent name; name:
#define END(name) .end name; .size name, . - name

/* v0 := a0, then BEQ v0, a1 whose slot loads 0x58 into v0; v1 := 1 when taken. */
FUNC(tr_delay_beq)
    move    $v0, $a0
    beq     $v0, $a1, 1f
    li      $v0, 0x58
    jr      $ra
    li      $v1, 0
1:  jr      $ra
    li      $v1, 1
END(tr_delay_beq)

/* BNEL on a0 whose slot loads from a1: the load runs only when the branch is taken. */
FUNC(tr_likely)
    li      $v0, 7
    bnel    $a0, $zero, 1f
    lw      $v0, 0($a1)
    jr      $ra
    nop
1:  jr      $ra
    addiu   $v0, $v0, 100
END(tr_likely)

/* A JAL whose slot stores ra: the stored value is the return point. v1 := that value. */
FUNC(tr_jal_slot)
    addiu   $sp, $sp, -16
    sw      $ra, 8($sp)
    jal     tr_leaf
    sw      $ra, 0($sp)
    lw      $v1, 0($sp)
    lw      $ra, 8($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END(tr_jal_slot)

FUNC(tr_leaf)
    jr      $ra
    li      $v0, 5
END(tr_leaf)

/* An unconditional branch whose slot stores to a0 (the harness makes it fault). */
FUNC(tr_slot_fault)
    b       1f
    sw      $zero, 0($a0)
1:  jr      $ra
    li      $v0, 9
END(tr_slot_fault)

/* ADDI out of and in a delay slot. */
FUNC(tr_addi)
    addi    $v0, $a0, 1
    jr      $ra
    nop
END(tr_addi)

FUNC(tr_addi_slot)
    beq     $zero, $zero, 1f
    addi    $v0, $a0, 1
1:  jr      $ra
    nop
END(tr_addi_slot)

/* BREAK out of and in a delay slot (the divide-check shape: branch over a BREAK). */
FUNC(tr_break)
    break   7
    jr      $ra
    li      $v0, 3
END(tr_break)

FUNC(tr_div_check)
    div     $zero, $a0, $a1
    bnel    $a1, $zero, 1f
    nop
    beql    $a1, $zero, 1f
    break   7
1:  mflo    $v0
    jr      $ra
    mfhi    $v1
END(tr_div_check)

/* v0 := a0 + (a0 - 1) + ... + 1: one back-edge per pass. */
FUNC(tr_count_loop)
    move    $v0, $zero
1:  addu    $v0, $v0, $a0
    addiu   $a0, $a0, -1
    bne     $a0, $zero, 1b
    nop
    jr      $ra
    nop
END(tr_count_loop)

/* Calls tr_count_loop twice with a0: v0 := twice its result. */
FUNC(tr_call_loop)
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    sw      $s0, 4($sp)
    jal     tr_count_loop
    move    $s0, $a0
    move    $a0, $s0
    jal     tr_count_loop
    move    $s0, $v0
    addu    $v0, $v0, $s0
    lw      $ra, 0($sp)
    lw      $s0, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END(tr_call_loop)

/* Calls its own start while a0 > 0, storing the level's a0 as a byte at a1 in the call's delay
   slot: v0 := a0 + (a0 - 1) + ... + 1. */
FUNC(tr_self_call)
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    sw      $s0, 4($sp)
    move    $s0, $a0
    beq     $a0, $zero, 1f
    move    $v0, $zero
    addiu   $a0, $a0, -1
    jal     tr_self_call
    sb      $s0, 0($a1)
    addu    $v0, $v0, $s0
1:  lw      $ra, 0($sp)
    lw      $s0, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END(tr_self_call)

/* A loop whose body makes a kernel call (number 0x70 in v1): v0 := a0 + ... + 1. */
FUNC(tr_syscall_loop)
    move    $v0, $zero
1:  li      $v1, 0x70
    syscall
    addu    $v0, $v0, $a0
    addiu   $a0, $a0, -1
    bne     $a0, $zero, 1b
    nop
    jr      $ra
    nop
END(tr_syscall_loop)

/* Two functions that jump to each other's start without a call, a0 times; v0 counts. */
FUNC(tr_ping)
    beq     $a0, $zero, 1f
    addiu   $v0, $v0, 1
    j       tr_pong
    addiu   $a0, $a0, -1
1:  jr      $ra
    addiu   $v0, $v0, -1
END(tr_ping)

FUNC(tr_pong)
    j       tr_ping
    nop
END(tr_pong)

/* Holds a JALR, so every instruction is an entry. a0 gains 1 and 2 in the two call slots. */
FUNC(tr_every)
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    jal     tr_leaf
    addiu   $a0, $a0, 1
    jalr    $a1
    addiu   $a0, $a0, 2
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END(tr_every)

/* Calls a bound library routine by JAL and leaves by a J to another. */
FUNC(tr_bound_calls)
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    jal     tr_bound_first
    li      $a0, 11
    lw      $ra, 0($sp)
    addiu   $sp, $sp, 16
    move    $a0, $v0
    j       tr_bound_second
    nop
END(tr_bound_calls)

/* Bodies that the bindings replace: never translated. */
FUNC(tr_bound_first)
    jr      $ra
    li      $v0, -1
END(tr_bound_first)

FUNC(tr_bound_second)
    jr      $ra
    li      $v0, -2
END(tr_bound_second)

/* ERET to EPC, and the COP0 and SA moves. */
FUNC(tr_eret)
    mtc0    $a0, $14
    eret
    nop
END(tr_eret)

FUNC(tr_cop0)
    mtc0    $a0, $12
    mfc0    $v0, $12
    mtc0    $a1, $6
    ei
    mfc0    $v1, $12
    mtsa    $a2
    jr      $ra
    mfsa    $a3
END(tr_cop0)

/* A JR through a register whose targets nothing lists: the function takes the every-
   instruction form and the runtime carries the jump out. */
FUNC(tr_jr_register)
    jr      $a1
    addiu   $v0, $a0, 1
END(tr_jr_register)

/* The system-call leaf: v1 := 0x23 and SYSCALL, nothing else; it runs off its end. */
FUNC(tr_syscall_leaf)
    li      $v1, 0x23
    syscall
END(tr_syscall_leaf)

/* A TLB write after the COP0 moves that select and fill the entry. */
FUNC(tr_tlb_write)
    mtc0    $a0, $0
    mtc0    $a1, $10
    tlbwi
    jr      $ra
    nop
END(tr_tlb_write)

/* BC1T on the FPU condition bit: v0 := 1 when FCR31.C is set. */
FUNC(tr_bc1t)
    bc1t    1f
    li      $v0, 0
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, 1
END(tr_bc1t)

/* Registers passed between code that works on host locals and the helpers that work on the
   context: a value computed in place is read by PCPYLD and MULT, their results are read in
   place again, and SQ/LQ carry both halves of a register. v0 := 2 * (a0 + 3) + (a0 + 3)^2. */
FUNC(tr_locals_mix)
    addiu   $t0, $a0, 3
    pcpyld  $t1, $t0, $t0
    addu    $v0, $t1, $zero
    mult    $t2, $t0, $t0
    addu    $v0, $v0, $t2
    addiu   $sp, $sp, -16
    sq      $t1, 0($sp)
    lq      $t3, 0($sp)
    pcpyud  $t4, $t3, $zero
    addu    $v0, $v0, $t4
    jr      $ra
    addiu   $sp, $sp, 16
END(tr_locals_mix)

/* A register written on one path only: the exit at the join stores it. t0 := 7 when a0 != 0,
   left as it was otherwise; v0 := 1. */
FUNC(tr_join_store)
    beq     $a0, $zero, 1f
    li      $v0, 1
    li      $t0, 7
1:  jr      $ra
    nop
END(tr_join_store)

/* t1 := 55, t2 := 66, t3 := 77 in the caller's registers. */
FUNC(tr_clobber)
    li      $t1, 55
    li      $t2, 66
    jr      $ra
    li      $t3, 77
END(tr_clobber)

/* Registers around a call that changes them: t1 is written again before it is read (3, so
   v0 := 3 + 66), t3 is never read again and keeps the callee's 77. */
FUNC(tr_dead_after_call)
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    move    $t1, $a0
    jal     tr_clobber
    move    $t3, $a0
    li      $t1, 3
    addu    $v0, $t1, $t2
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END(tr_dead_after_call)

/* A call on one of two paths that join before the exit: t3 := a0, then 77 when a1 != 0. */
FUNC(tr_call_join)
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    beq     $a1, $zero, 1f
    move    $t3, $a0
    jal     tr_clobber
    nop
1:  lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
END(tr_call_join)

/* A conditional branch into the middle of another function, which goes through the dispatch:
   v0 := 5 when not taken (the value set before the branch, plus 1), 14 when taken. */
FUNC(tr_branch_out)
    li      $v0, 4
    bne     $a0, $zero, tr_branch_mid
    nop
    addiu   $v0, $v0, 1
    jr      $ra
    nop
END(tr_branch_out)

FUNC(tr_branch_in)
    li      $v0, 1
tr_branch_mid:
    jr      $ra
    addiu   $v0, $v0, 10
END(tr_branch_in)

/* Two stores and two loads on one base: v0 := a1 + a2, read back through a0. */
FUNC(tr_access_run)
    sw      $a1, 0($a0)
    sw      $a2, 4($a0)
    lw      $v0, 0($a0)
    lw      $v1, 4($a0)
    jr      $ra
    addu    $v0, $v0, $v1
END(tr_access_run)

/* The same run at offsets 8 and 12 from a0. */
FUNC(tr_access_run_at8)
    sw      $a1, 8($a0)
    sw      $a2, 12($a0)
    lw      $v0, 8($a0)
    lw      $v1, 12($a0)
    jr      $ra
    addu    $v0, $v0, $v1
END(tr_access_run_at8)

/* An insertion sort's inner loop in small: a1 passes, each storing a2 at 0(a0) and, but for
   the last, stepping a0 down a word and adding the word at -4(a0) to v0, then going back to
   the store, whose test the load's covers. */
FUNC(tr_cover_loop)
    move    $v0, $zero
1:  sw      $a2, 0($a0)
    addiu   $a1, $a1, -1
    beq     $a1, $zero, 2f
    addiu   $a0, $a0, -4
    lw      $t0, -4($a0)
    addu    $v0, $v0, $t0
    b       1b
    nop
2:  jr      $ra
    nop
END(tr_cover_loop)

/* A lone store at offset 8 from a0 and the load of it in the return's slot: v0 := a1. */
FUNC(tr_access_at8)
    sw      $a1, 8($a0)
    jr      $ra
    lw      $v0, 8($a0)
END(tr_access_at8)
