/* VU0 macro-mode routines of the vu0 program. Each takes its inputs from memory at a0 and
   writes its results as words to a1. */
    .set noreorder
    .text

#define FUNC(name) .globl name; .type name, @function; .ent name; name:
#define END(name) .end name; .size name, . - name

/* The I register: I := 2.0 by CTC2; out = vf1 * I, vf1 + I, then ACC = vf1 * I and
   vf3 = ACC + vf1 * I (the I forms of MULA and MADD). vf1 = in[0..3]. */
FUNC(v_iregister)
    lqc2        $vf1, 0($a0)
    lui         $t0, 0x4000
    ctc2        $t0, $vi21
    vmuli.xyzw  $vf2, $vf1, $I
    sqc2        $vf2, 0($a1)
    vaddi.xyzw  $vf2, $vf1, $I
    sqc2        $vf2, 16($a1)
    vmulai.xyzw $ACC, $vf1, $I
    vmaddi.xyzw $vf3, $vf1, $I
    sqc2        $vf3, 32($a1)
    cfc2        $t1, $vi21
    jr          $ra
    sw          $t1, 48($a1)
END(v_iregister)

/* VABS.xyz of in[0..3] over a register holding in[4..7]: w keeps its bits. */
FUNC(v_abs)
    lqc2        $vf1, 0($a0)
    lqc2        $vf2, 16($a0)
    vabs.xyz    $vf2, $vf1
    jr          $ra
    sqc2        $vf2, 0($a1)
END(v_abs)

/* An integer loop: vi1 counts from 0 to a2 - 1, vi3 sums it, vi4 = vi3 AND 0xF, vi5 = vi3 OR
   vi2, vi6 = vi3 - vi2; the loop test reads vi1 back with CFC2. */
FUNC(v_integer_loop)
    viaddi      $vi1, $vi0, 0
    viaddi      $vi3, $vi0, 0
    ctc2        $a2, $vi2
1:  viadd       $vi3, $vi3, $vi1
    viaddi      $vi1, $vi1, 1
    cfc2        $t0, $vi1
    bne         $t0, $a2, 1b
    nop
    li          $t1, 0xF
    ctc2        $t1, $vi7
    viand       $vi4, $vi3, $vi7
    vior        $vi5, $vi3, $vi2
    visub       $vi6, $vi3, $vi2
    cfc2        $t0, $vi3
    sw          $t0, 0($a1)
    cfc2        $t0, $vi4
    sw          $t0, 4($a1)
    cfc2        $t0, $vi5
    sw          $t0, 8($a1)
    cfc2        $t0, $vi6
    sw          $t0, 12($a1)
    /* VMFIR and VMTIR: vi6 sign-extended into every lane, then lane y back into vi8. */
    vmfir.xyzw  $vf4, $vi6
    sqc2        $vf4, 16($a1)
    vmtir       $vi8, $vf4y
    cfc2        $t0, $vi8
    jr          $ra
    sw          $t0, 32($a1)
END(v_integer_loop)

/* Status and clip words: CTC2 of both, CFC2 back, then VCLIPw.xyz of in[0..3] against itself
   shifts the clip word left by six and adds its judgements. */
FUNC(v_flags)
    ctc2        $zero, $vi16
    cfc2        $t0, $vi16
    sw          $t0, 0($a1)
    li          $t1, 0x3F
    ctc2        $t1, $vi18
    cfc2        $t0, $vi18
    sw          $t0, 4($a1)
    lqc2        $vf5, 0($a0)
    vclipw.xyz  $vf5, $vf5w
    cfc2        $t0, $vi18
    jr          $ra
    sw          $t0, 8($a1)
END(v_flags)

/* VU0 data memory through the integer registers: VSQI of in[0..3] and in[4..7] at quadwords 0
   and 1 (vi9 counts up), VLQD reads them back in reverse (vi9 counts down), VISWR/VILWR move a
   halfword through lane z of quadword 2. */
FUNC(v_memory)
    lqc2        $vf1, 0($a0)
    lqc2        $vf2, 16($a0)
    viaddi      $vi9, $vi0, 0
    vsqi.xyzw   $vf1, ($vi9++)
    vsqi.xyzw   $vf2, ($vi9++)
    cfc2        $t0, $vi9
    sw          $t0, 0($a1)
    vlqd.xyzw   $vf3, (--$vi9)
    vlqd.xyzw   $vf4, (--$vi9)
    sqc2        $vf3, 16($a1)
    sqc2        $vf4, 32($a1)
    li          $t1, 0x1234
    ctc2        $t1, $vi10
    viaddi      $vi11, $vi0, 2
    viswr.z     $vi10, ($vi11)
    vilwr.z     $vi12, ($vi11)
    cfc2        $t0, $vi12
    jr          $ra
    sw          $t0, 4($a1)
END(v_memory)

/* Fixed point with 12 fraction bits both ways: VFTOI12 of in[0..3], VITOF12 of the result. */
FUNC(v_fixed12)
    lqc2        $vf1, 0($a0)
    vftoi12.xyzw $vf2, $vf1
    sqc2        $vf2, 0($a1)
    vitof12.xyzw $vf3, $vf2
    jr          $ra
    sqc2        $vf3, 16($a1)
END(v_fixed12)
