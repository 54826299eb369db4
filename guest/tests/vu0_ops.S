/* VU0 macro-mode (COP2) routines for the translator's float tests. The harness fills the vector
   registers, ACC, Q, the flag words and a0-a2 in the context, runs a routine and reads back. */
    .set noreorder
    .text

#define FUNC(name) .globl name; .type name, @function; .ent name; name:
#define END(name) .end name; .size name, . - name
/* A routine of one instruction. */
#define ONE(name, ...) FUNC(name) __VA_ARGS__; jr $ra; nop; END(name)

ONE(vu0_add, vadd.xyzw $vf1, $vf2, $vf3)
ONE(vu0_add_xyz, vadd.xyz $vf1, $vf2, $vf3)
ONE(vu0_sub, vsub.xyzw $vf1, $vf2, $vf3)
ONE(vu0_mul, vmul.xyzw $vf1, $vf2, $vf3)
ONE(vu0_madd, vmadd.xyzw $vf1, $vf2, $vf3)
ONE(vu0_addq_x, vaddq.x $vf1, $vf0, $Q)
ONE(vu0_adday, vadday.xyzw $ACC, $vf2, $vf3y)
ONE(vu0_subaz, vsubaz.xyzw $ACC, $vf2, $vf3z)
ONE(vu0_mulaq, vmulaq.xyzw $ACC, $vf2, $Q)
ONE(vu0_maddaw, vmaddaw.xyzw $ACC, $vf2, $vf3w)
ONE(vu0_madda, vmadda.xyzw $ACC, $vf2, $vf3)
ONE(vu0_msubax, vmsubax.xyzw $ACC, $vf2, $vf3x)
ONE(vu0_msubw, vmsubw.xyzw $vf1, $vf2, $vf3w)
ONE(vu0_ftoi0, vftoi0.xyzw $vf1, $vf2)
ONE(vu0_vcallms, vcallms 0x100)

/* vf4 := vf0 - vf0; vf5 := vf2 + vf3.x in every lane; vf6.xy := vf2 * vf3.w. */
FUNC(vu0_broadcast)
    vsub.xyzw   $vf4, $vf0, $vf0
    vaddx.xyzw  $vf5, $vf2, $vf3x
    vmulw.xy    $vf6, $vf2, $vf3w
    jr          $ra
    nop
END(vu0_broadcast)

/* VMULAx.xyz ACC, vf4, vf6x then VMADDx.xyz vf9, vf5, vf8x: the stale ACC.w takes part. */
FUNC(vu0_mula_madd)
    vmulax.xyz  $ACC, $vf4, $vf6x
    vmaddx.xyz  $vf9, $vf5, $vf8x
    jr          $ra
    nop
END(vu0_mula_madd)

/* The game's flag test: VMSUB, four instructions without effect, CFC2 of the MAC word and ANDI
   0xF0 on the sign flags. v0 := the MAC word, v1 := its sign flags. */
FUNC(vu0_mac)
    vmsub.xyzw  $vf1, $vf2, $vf3
    nop
    nop
    nop
    nop
    cfc2        $v0, $vi17
    jr          $ra
    andi        $v1, $v0, 0xf0
END(vu0_mac)

/* An addition whose flags nothing reads leaves the MAC word as it was. */
FUNC(vu0_mac_unread)
    vadd.xyzw   $vf1, $vf2, $vf3
    jr          $ra
    nop
END(vu0_mac_unread)

/* Two vector instructions before the read: only the last one's flags are read. */
FUNC(vu0_mac_last)
    vsub.xyzw   $vf1, $vf2, $vf3
    vadd.xyzw   $vf4, $vf5, $vf6
    cfc2        $v0, $vi17
    jr          $ra
    nop
END(vu0_mac_last)

/* The cross product: ACC := vf2.yzx * vf3.zxy, vf1 := ACC - vf3.yzx * vf2.zxy. */
FUNC(vu0_cross)
    vopmula.xyz $ACC, $vf2, $vf3
    vopmsub.xyz $vf1, $vf3, $vf2
    jr          $ra
    nop
END(vu0_cross)

/* Two clip judgements, then v0 := the clip word. */
FUNC(vu0_clip)
    vclipw.xyz  $vf10, $vf10w
    vclipw.xyz  $vf11, $vf11w
    cfc2        $v0, $vi18
    jr          $ra
    nop
END(vu0_clip)

/* Q := vf1.x / vf2.y, used at once by VMULq.xyz vf3, vf4 (no VWAITQ between); v0 := Q. */
FUNC(vu0_div)
    vdiv        $Q, $vf1x, $vf2y
    vmulq.xyz   $vf3, $vf4, $Q
    vwaitq
    cfc2        $v0, $vi22
    jr          $ra
    vnop
END(vu0_div)

/* v0 := the Q of VSQRT of vf2.z, v1 := the Q of VRSQRT of vf0.w over vf5.x. */
FUNC(vu0_roots)
    vsqrt       $Q, $vf2z
    vwaitq
    cfc2        $v0, $vi22
    vrsqrt      $Q, $vf0w, $vf5x
    vwaitq
    cfc2        $v1, $vi22
    jr          $ra
    nop
END(vu0_roots)

/* vf1.xy := VFTOI4 vf2, vf1.z := VFTOI0 vf2 (w kept); vf3 := VITOF0 vf4, vf5 := VITOF4 vf6,
   vf13 := VITOF0 vf13 in place. */
FUNC(vu0_convert)
    vftoi4.xy   $vf1, $vf2
    vftoi0.z    $vf1, $vf2
    vitof0.xyzw $vf3, $vf4
    vitof4.xyzw $vf5, $vf6
    vitof0.xyzw $vf13, $vf13
    jr          $ra
    nop
END(vu0_convert)

/* The game's clamp: vf1 := vf2 between vf3.x and vf4.x; vf5.z := min(vf6.z, vf7.z) alone;
   vf8 := max(vf6, vf7) lane by lane. */
FUNC(vu0_clamp)
    vmaxx.xyzw  $vf1, $vf2, $vf3x
    vminix.xyzw $vf1, $vf1, $vf4x
    vmini.z     $vf5, $vf6, $vf7
    vmax.xyzw   $vf8, $vf6, $vf7
    jr          $ra
    nop
END(vu0_clamp)

/* vf1.w := vf2.w; vf3, vf5, vf6 := vf4 rotated by one, two and three lanes; vf7 rotated in place. */
FUNC(vu0_lane_moves)
    vmove.w     $vf1, $vf2
    vmr32.xyzw  $vf3, $vf4
    vmr32.xyzw  $vf5, $vf3
    vmr32.xyzw  $vf6, $vf5
    vmr32.xyzw  $vf7, $vf7
    jr          $ra
    nop
END(vu0_lane_moves)

/* vf1 := a0 (128 bits); v0 := vf2; MFC1 t0, f12 then QMTC2 t0, vf6 (t0's high half goes
   along); status := a1 and v1 := status; Q := a2; QMFC2 a3, vf5 then MTC1 a3, f0. */
FUNC(vu0_gpr_moves)
    qmtc2       $a0, $vf1
    qmfc2       $v0, $vf2
    mfc1        $t0, $f12
    qmtc2       $t0, $vf6
    ctc2        $a1, $vi16
    cfc2        $v1, $vi16
    ctc2        $a2, $vi22
    qmfc2       $a3, $vf5
    mtc1        $a3, $f0
    jr          $ra
    nop
END(vu0_gpr_moves)

/* vf1 := the quadword at a0, the quadword at a1 + 16 := vf2. */
FUNC(vu0_memory)
    lqc2        $vf1, 0($a0)
    sqc2        $vf2, 16($a1)
    jr          $ra
    nop
END(vu0_memory)

/* The game's vector loop: each of the a2 vectors at a0 times the matrix whose rows are vf4-vf7
   (ACC gathers the rows), stored at a1 onward. The slot of the first branch clears vf2; the
   loop's SQC2 sits in its branch's delay slot. */
FUNC(vu0_transform)
    beq         $a2, $zero, 2f
    vsub.xyzw   $vf2, $vf0, $vf0
1:  lqc2        $vf1, 0($a0)
    vmulax.xyzw $ACC, $vf4, $vf1x
    vmadday.xyzw $ACC, $vf5, $vf1y
    vmaddaz.xyzw $ACC, $vf6, $vf1z
    vmaddw.xyzw $vf2, $vf7, $vf1w
    addiu       $a2, $a2, -1
    addiu       $a0, $a0, 16
    addiu       $a1, $a1, 16
    bne         $a2, $zero, 1b
    sqc2        $vf2, -16($a1)
2:  jr          $ra
    nop
END(vu0_transform)
