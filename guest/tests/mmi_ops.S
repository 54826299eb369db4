/* MMI parallel-instruction routines for the translator's float tests. The harness fills a0-a3
   (all 128 bits) and SA in the context, runs a routine and reads v0, v1 and the rest back. */
    .set noreorder
    .text

#define FUNC(name) .globl name; .type name, @function; .ent name; name:
#define END(name) .end name; .size name, . - name
#define ONE(name, ...) FUNC(name) __VA_ARGS__; jr $ra; nop; END(name)

ONE(mmi_paddh, paddh $v0, $a0, $a1)
ONE(mmi_psubh, psubh $v0, $a0, $a1)
ONE(mmi_psubw, psubw $v0, $a0, $a1)
ONE(mmi_pmaxh, pmaxh $v0, $a0, $a1)
ONE(mmi_pminh, pminh $v0, $a0, $a1)
ONE(mmi_pcgth_zero, pcgth $v0, $a0, $zero)
ONE(mmi_psrah15, psrah $v0, $a0, 15)
ONE(mmi_pextlw, pextlw $v0, $a0, $a1)
ONE(mmi_pextuw, pextuw $v0, $a0, $a1)
ONE(mmi_prot3w, prot3w $v0, $a0)
ONE(mmi_ppacb, ppacb $v0, $a0, $a1)
ONE(mmi_pcpyld, pcpyld $v0, $a0, $a1)
ONE(mmi_pcpyud, pcpyud $v0, $a0, $a1)
ONE(mmi_qfsrv, qfsrv $v0, $a0, $a1)
ONE(mmi_qfsrv_zero, qfsrv $v0, $zero, $a1)

/* v0, v1, a2 := a0 shifted right by 1, 2 and 15 (zeros in). */
FUNC(mmi_psrlh)
    psrlh       $v0, $a0, 1
    psrlh       $v1, $a0, 2
    jr          $ra
    psrlh       $a2, $a0, 15
END(mmi_psrlh)

/* v0, v1 := bytes 0-7 and 8-15 of a0 widened to halfwords (r0 as the other source). */
FUNC(mmi_widen)
    pextlb      $v0, $zero, $a0
    jr          $ra
    pextub      $v1, $zero, $a0
END(mmi_widen)

/* PCPYLD with rd = rt changes only the high half; with r0 it clears it. v0 := POR a0, r0. */
FUNC(mmi_copies)
    pcpyld      $a1, $a0, $a1
    pcpyld      $a2, $zero, $a2
    jr          $ra
    por         $v0, $a0, $zero
END(mmi_copies)

/* SA from MTSAB a2, 0 (a byte count), then QFSRV v0, a0, a1 and MFSA v1. */
FUNC(mmi_mtsab)
    mtsab       $a2, 0
    qfsrv       $v0, $a0, $a1
    jr          $ra
    mfsa        $v1
END(mmi_mtsab)

/* SA from MTSA a2 (a bit count), then QFSRV v0, a0, a1 and MFSA v1. */
FUNC(mmi_mtsa)
    mtsa        $a2
    qfsrv       $v0, $a0, $a1
    jr          $ra
    mfsa        $v1
END(mmi_mtsa)

/* An MMI instruction in a conditional branch's delay slot runs on both paths: v0 := a0's low
   bytes widened, doubled when a2 is not zero. */
FUNC(mmi_slot)
    beq         $a2, $zero, 1f
    pextlb      $v0, $zero, $a0
    paddh       $v0, $v0, $v0
1:  jr          $ra
    nop
END(mmi_slot)

/* The game's image loop: a3 blocks of 16 bytes, out[i] = (a[i] + b[i] + 1) >> 1, with a at a0,
   b at a1 and out at a2: widen to halfwords, add, add the bias, shift, pack. */
FUNC(mmi_average)
    lui         $t4, 1
    ori         $t4, $t4, 1
    pextlw      $t4, $t4, $t4
    beq         $a3, $zero, 2f
    pcpyld      $t4, $t4, $t4       /* eight halfwords of 1 */
1:  lq          $t0, 0($a0)
    lq          $t1, 0($a1)
    pextlb      $t2, $zero, $t0
    pextub      $t3, $zero, $t0
    pextlb      $t6, $zero, $t1
    pextub      $t7, $zero, $t1
    paddh       $t2, $t2, $t6
    paddh       $t3, $t3, $t7
    paddh       $t2, $t2, $t4
    paddh       $t3, $t3, $t4
    psrlh       $t2, $t2, 1
    psrlh       $t3, $t3, 1
    ppacb       $t2, $t3, $t2
    sq          $t2, 0($a2)
    addiu       $a3, $a3, -1
    addiu       $a0, $a0, 16
    addiu       $a1, $a1, 16
    bne         $a3, $zero, 1b
    addiu       $a2, $a2, 16
2:  jr          $ra
    nop
END(mmi_average)

/* The vector library's 4x4 transpose of the words at a0 into a1, in general registers. */
FUNC(mmi_transpose)
    lq          $t0, 0($a0)
    lq          $t1, 16($a0)
    lq          $t2, 32($a0)
    lq          $t3, 48($a0)
    pextlw      $t4, $t1, $t0
    pextuw      $t5, $t1, $t0
    pextlw      $t6, $t3, $t2
    pextuw      $t7, $t3, $t2
    pcpyld      $t0, $t6, $t4
    pcpyud      $t1, $t4, $t6
    pcpyld      $t2, $t7, $t5
    pcpyud      $t3, $t5, $t7
    sq          $t0, 0($a1)
    sq          $t1, 16($a1)
    sq          $t2, 32($a1)
    jr          $ra
    sq          $t3, 48($a1)
END(mmi_transpose)
