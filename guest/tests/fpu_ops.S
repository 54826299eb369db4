/* FPU (COP1) routines for the translator's float tests. The harness fills f12, f14 (and the
   accumulator, FCR31, a0, a1) in the context, runs the routine and reads the results back. */
    .set noreorder
    .text

#define FUNC(name) .globl name; .type name, @function; .ent name; name:
#define END(name) .end name; .size name, . - name

/* The program's own start-up calls these; the tests call the routines one by one. */
FUNC(main)
    jr      $ra
    move    $v0, $zero
END(main)

FUNC(exit)
    jr      $ra
    nop
END(exit)

/* f0 := f12 op f14 for the three arithmetic forms and the division. */
FUNC(fpu_add)
    jr      $ra
    add.s   $f0, $f12, $f14
END(fpu_add)

FUNC(fpu_sub)
    sub.s   $f0, $f12, $f14
    jr      $ra
    nop
END(fpu_sub)

FUNC(fpu_mul)
    mul.s   $f0, $f12, $f14
    jr      $ra
    nop
END(fpu_mul)

FUNC(fpu_div)
    div.s   $f0, $f12, $f14
    jr      $ra
    nop
END(fpu_div)

/* The console's SQRT.S fd, ft reads its operand from the ft field (bits 16-20) and leaves fs
   zero. The assembler would put the operand in fs, so the word is written out: f0 := sqrt(f12). */
FUNC(fpu_sqrt)
    .word   0x460c0004          /* sqrt.s $f0, ft = $f12 */
    jr      $ra
    nop
END(fpu_sqrt)

/* f0 := ACC + f12 * f14, f1 := ACC - f12 * f14; the accumulator is only read. */
FUNC(fpu_madd_msub)
    madd.s  $f0, $f12, $f14
    msub.s  $f1, $f12, $f14
    jr      $ra
    nop
END(fpu_madd_msub)

/* The accumulator forms: ACC := f12 op f14. */
FUNC(fpu_adda)
    jr      $ra
    adda.s  $f12, $f14
END(fpu_adda)

FUNC(fpu_suba)
    jr      $ra
    suba.s  $f12, $f14
END(fpu_suba)

FUNC(fpu_mula)
    jr      $ra
    mula.s  $f12, $f14
END(fpu_mula)

/* f0 := mov f12, f1 := neg f12, f2 := max(f12, f14), f3 := min(f12, f14), f12 negated in place. */
FUNC(fpu_moves)
    mov.s   $f0, $f12
    neg.s   $f1, $f12
    max.s   $f2, $f12, $f14
    min.s   $f3, $f12, $f14
    jr      $ra
    neg.s   $f12, $f12
END(fpu_moves)

/* f0 := CVT.W.S f12 (truncating), f1 := CVT.S.W f13. */
FUNC(fpu_convert)
    trunc.w.s $f0, $f12
    cvt.s.w $f1, $f13
    jr      $ra
    nop
END(fpu_convert)

/* Each compare of f12 with f14, read back by BC1T (v0), BC1F (v1) and BC1TL (a2 counts the
   likely slot). */
#define COMPARE(name, cmp)              \
FUNC(name)                              \
    cmp     $f12, $f14;                 \
    li      $v0, 0;                     \
    li      $v1, 0;                     \
    li      $a2, 0;                     \
    bc1t    1f;                         \
    nop;                                \
    b       2f;                         \
    nop;                                \
1:  li      $v0, 1;                     \
2:  bc1f    3f;                         \
    nop;                                \
    b       4f;                         \
    nop;                                \
3:  li      $v1, 1;                     \
4:  bc1tl   5f;                         \
    addiu   $a2, $a2, 1;                \
5:  jr      $ra;                        \
    nop;                                \
END(name)

COMPARE(fpu_c_eq, c.eq.s)
COMPARE(fpu_c_lt, c.lt.s)
COMPARE(fpu_c_le, c.le.s)

/* Moves between general and FPU registers: f0 := a0, v0 := f12 (MFC1 sign-extends and keeps
   v0's high half), then CTC1 from a1 writes FCR31 and v1 := the C bit as BC1F sees it, in a slot. */
FUNC(fpu_gpr_moves)
    mtc1    $a0, $f0
    mfc1    $v0, $f12
    ctc1    $a1, $31
    li      $v1, 1
    bc1f    1f
    mfc1    $a3, $f0          /* in the slot: a3 := f0 */
    li      $v1, 0
1:  jr      $ra
    nop
END(fpu_gpr_moves)

/* LWC1 f0 from a0, SWC1 f12 to a1 (either may be a slow-path address). */
FUNC(fpu_memory)
    lwc1    $f0, 0($a0)
    swc1    $f12, 4($a1)
    jr      $ra
    nop
END(fpu_memory)

/* f0 := f12 / f14 and f1 := f14 / f12, then a compare of f12 with f14: a division by zero
   sets FCR31 bit 20, which the other division and the compare keep. */
FUNC(fpu_divide_flag)
    div.s   $f0, $f12, $f14
    div.s   $f1, $f14, $f12
    c.lt.s  $f12, $f14
    jr      $ra
    nop
END(fpu_divide_flag)

/* CTC1 r0 clears FCR31 whole. */
FUNC(fpu_clear_fcr31)
    jr      $ra
    ctc1    $zero, $31
END(fpu_clear_fcr31)

/* A small loop of the kind the game runs: v0 := the bits of the sum of the a1 floats at a0,
   accumulated with MADD.S by 1.0 (the accumulator holds the running sum). */
FUNC(fpu_sum)
    lui     $t0, 0x3f80
    mtc1    $t0, $f2            /* 1.0 */
    mtc1    $zero, $f0
    beq     $a1, $zero, 2f
    nop
1:  lwc1    $f4, 0($a0)
    adda.s  $f0, $f1            /* ACC := f0 + 0 (f1 is cleared by the harness) */
    madd.s  $f0, $f4, $f2       /* f0 := ACC + f4 * 1.0 */
    addiu   $a1, $a1, -1
    bne     $a1, $zero, 1b
    addiu   $a0, $a0, 4
2:  mfc1    $v0, $f0
    jr      $ra
    nop
END(fpu_sum)
