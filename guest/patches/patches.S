/* The shapes of the game's patched functions, at the game's addresses, with the instructions
   that the patch table expects at each site. The routines they call record what they were given
   in the result block at 0x600000:
     +0x00 f12, +0x04 f13, +0x08 f14, +0x0c calls, +0x1c f25 at the view-to-screen call;
     +0x10 a1 at 0x1E8750; +0x14 a3 and +0x18 a2 at 0x1E8FC0.
   Built with PATCH_FAULT, the interlace site holds another word: the translator must refuse it. */
    .set noreorder
    .set noat

#define FUNCTION(name, sect) \
    .section sect, "ax", @progbits; .globl name; .type name, @function; name:
#define AT(base, address) .org (address) - (base)

/* The program's start, for a run of the whole program as the game build makes it: the
   screen object's second per-pass routine with a1 = 0 (a start that returns at once), then the
   C library's exit at the game's address, which the game's bindings give the runtime's exit:
   the run ends there. */
FUNCTION(p_start, .text)
    move    $a1, $zero
    jal     p_screen_second
    nop
    jal     p_exit
    move    $a0, $zero
1:  b       1b
    nop

/* exit, at the game's address of it. */
FUNCTION(p_exit, .p124028)
    jr      $ra
    nop

/* A call that the tests can make leave part-way (their host routine in its slot). */
FUNCTION(p_yield, .text)
    jr      $ra
    nop

/* The game's current area: the halfword at 0x4BE2E8. */
FUNCTION(p_area, .text)
    lui     $v0, 0x4c
    jr      $ra
    lhu     $v0, -0x1d18($v0)

FUNCTION(p_view_screen, .p103810)
    lui     $t0, 0x60
    swc1    $f12, 0($t0)
    swc1    $f13, 4($t0)
    swc1    $f14, 8($t0)
    swc1    $f25, 0x1c($t0)
    lw      $t1, 0xc($t0)
    addiu   $t1, $t1, 1
    jr      $ra
    sw      $t1, 0xc($t0)

/* tan of the two half-angles: 23.5 degrees (0x3ED1FF7F) and 32.5 degrees. */
FUNCTION(p_tan, .p11f798)
    mfc1    $t0, $f12
    lui     $t1, 0x3ed1
    ori     $t1, $t1, 0xff7f
    lui     $v0, 0x3ede
    bne     $t0, $t1, 1f
    ori     $v0, $v0, 0x9fbc
    jr      $ra
    mtc1    $v0, $f0
1:  lui     $v0, 0x3f23
    ori     $v0, $v0, 0x170a
    jr      $ra
    mtc1    $v0, $f0

/* A marked routine: two calls, each a return point where a resume enters again. */
#define MARKED(name, sect) \
    FUNCTION(name, sect); \
    addiu   $sp, $sp, -16; \
    sw      $ra, 0($sp); \
    jal     p_yield; \
    nop; \
    jal     p_yield; \
    nop; \
    lw      $ra, 0($sp); \
    jr      $ra; \
    addiu   $sp, $sp, 16

MARKED(p_task_step, .p13fb60)
MARKED(p_film, .p308ca0)
MARKED(p_refresh_step, .p32afa0)
/* The second per-pass routine returns at once when a1 is 0: a start that runs straight to its
   return, which the translator gives a frameless front of its own. */
FUNCTION(p_screen_second, .p349270)
    bne     $a1, $zero, 1f
    nop
    jr      $ra
    nop
1:  addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    jal     p_yield
    nop
    jal     p_yield
    nop
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
MARKED(p_screen_first, .p349390)

/* Mode-4 projection set-up: the camera record in a0; the game's own 4:3 y scale. */
FUNCTION(p_camera4, .p1465b0)
    addiu   $sp, $sp, -400
    sw      $ra, 0x180($sp)
    sw      $s1, 0x174($sp)
    move    $s1, $a0
    jal     p_yield
    nop
    jal     p_yield
    nop
    lwc1    $f12, 0x3c($s1)
    lui     $v0, 0x3eee
    ori     $v0, $v0, 0xeeef
    mtc1    $v0, $f14
    jal     p_view_screen
    nop
    lw      $s1, 0x174($sp)
    lw      $ra, 0x180($sp)
    jr      $ra
    addiu   $sp, $sp, 400

/* Projection set-up (modes 0 to 3): record in s1, matrix block 0x4D38B0 in s0; the distance
   in f25, the y scale built twice in v0, the second one times the distance at block + 0x54. */
#define B 0x146aa0
FUNCTION(p_camera, .p146aa0)
    addiu   $sp, $sp, -400
    sw      $ra, 0x180($sp)
    sw      $s0, 0x170($sp)
    sw      $s1, 0x174($sp)
    swc1    $f25, 0x178($sp)
    move    $s1, $a0
    lui     $s0, 0x4d
    jal     p_yield
    addiu   $s0, $s0, 0x38b0
    jal     p_yield
    nop
AT(B, 0x146c00)
    lui     $t0, 0x4e
    lwc1    $f25, 0x3c($s1)         /* 0x146C04 */
    lui     $v0, 0x3eee             /* 0x146C08 */
    lwc1    $f0, 0x4824($t0)
    ori     $v0, $v0, 0xeeef        /* 0x146C10 */
    mtc1    $v0, $f14
    lui     $at, 0x3f4c
    ori     $at, $at, 0xcccd
    mtc1    $at, $f13
    mov.s   $f12, $f25
    swc1    $f0, 0x60($s1)
    swc1    $f0, 0($sp)
    lwc1    $f19, 0x4820($t0)
    lui     $at, 0x4500
    mtc1    $at, $f15
    mtc1    $at, $f16
    lui     $at, 0x3f80
    mtc1    $at, $f17
    lui     $at, 0x4b7f
    ori     $at, $at, 0xe3d0
    mtc1    $at, $f18
    jal     p_view_screen           /* 0x146C54 */
    addiu   $a0, $s0, 0x1c0
AT(B, 0x146e24)
    lui     $v0, 0x3eee             /* 0x146E24 */
    nop
    ori     $v0, $v0, 0xeeef        /* 0x146E2C */
    nop
    nop
    mtc1    $v0, $f0                /* 0x146E38 */
    mul.s   $f0, $f0, $f25
    swc1    $f0, 0x54($s0)
    lwc1    $f25, 0x178($sp)
    lw      $s1, 0x174($sp)
    lw      $s0, 0x170($sp)
    lw      $ra, 0x180($sp)
    jr      $ra
    addiu   $sp, $sp, 400
#undef B

/* Screen distance: record in a0 (kept in s1), distance stored at +0x32, area id at +0x38. An
   indirect call, as in the game, makes every instruction an entry. */
#define B 0x1e7250
FUNCTION(p_distance, .p1e7250)
    addiu   $sp, $sp, -32
    sw      $ra, 16($sp)
    sw      $s1, 20($sp)
    move    $s1, $a0
    lui     $t9, %hi(p_area)
    addiu   $t9, $t9, %lo(p_area)
    jalr    $t9
    nop
    sh      $v0, 0x38($s1)
AT(B, 0x1e74d4)
    lhu     $v0, 0x38($s1)
    addiu   $v1, $zero, 0xa
    beq     $v0, $v1, 3f
    addiu   $v1, $zero, 0x30
    bne     $v0, $v1, 4f
    nop
    nop
3:  lui     $at, 0x3f11             /* 0x1E74F0: 32.5 degrees, not patched */
    ori     $at, $at, 0x361e
    mtc1    $at, $f12
    jal     p_tan
    nop
    lui     $a0, 0x4360             /* 0x1E7504 */
    lui     $at, 0x4f00
    mtc1    $a0, $f2
    mtc1    $at, $f1
    div.s   $f0, $f2, $f0
    c.le.s  $f1, $f0
    bc1f    1f
    nop
    sub.s   $f0, $f0, $f1
    trunc.w.s $f0, $f0
    mfc1    $a0, $f0
    lui     $at, 0x8000
    b       2f
    or      $a0, $a0, $at
1:  trunc.w.s $f0, $f0
    mfc1    $a0, $f0
2:  sh      $a0, 0x32($s1)
    b       5f
    nop
AT(B, 0x1e7568)
4:  lui     $at, 0x3ed1             /* 0x1E7568: 23.5 degrees, patched */
    ori     $at, $at, 0xff7f
    mtc1    $at, $f12
    jal     p_tan
    nop
    lui     $a0, 0x4360             /* 0x1E757C */
    lui     $at, 0x4f00
    mtc1    $a0, $f2                /* 0x1E7584 */
    mtc1    $at, $f1
    div.s   $f0, $f2, $f0
    c.le.s  $f1, $f0
    bc1f    1f
    nop
    sub.s   $f0, $f0, $f1
    trunc.w.s $f0, $f0
    mfc1    $a0, $f0
    lui     $at, 0x8000
    b       2f
    or      $a0, $a0, $at
1:  trunc.w.s $f0, $f0
    mfc1    $a0, $f0
2:  sh      $a0, 0x32($s1)
AT(B, 0x1e75d8)
5:  lw      $ra, 16($sp)
    lw      $s1, 20($sp)
    jr      $ra
    addiu   $sp, $sp, 32
#undef B

FUNCTION(p_1e7d00, .p1e7d00)
    jr      $ra
    nop

FUNCTION(p_video_mode, .p1e8750)
    lui     $t0, 0x60
    jr      $ra
    sw      $a1, 0x10($t0)

FUNCTION(p_frame_buffers, .p1e8fc0)
    lui     $t0, 0x60
    sw      $a2, 0x18($t0)
    jr      $ra
    sw      $a3, 0x14($t0)

/* Per-frame point: a0 (s2) and a1 (s1) name the two records of drawing offsets. */
#define B 0x1e92d0
FUNCTION(p_frame, .p1e92d0)
    addiu   $sp, $sp, -32
    sw      $ra, 16($sp)
    sw      $s1, 20($sp)
    sw      $s2, 24($sp)
    move    $s2, $a0
    move    $s1, $a1
AT(B, 0x1e9350)
    lui     $t0, 0x1200
    lw      $t0, 0x1000($t0)        /* GS CSR */
    srl     $v0, $t0, 10
    addiu   $v1, $zero, 0x7000
    addiu   $t2, $s1, 0x40
    lui     $at, 0x3000
    or      $t2, $t2, $at
    addiu   $t1, $s2, 0x22a0
    or      $t1, $t1, $at
AT(B, 0x1e9380)
    sh      $v1, 0($t2)
#ifdef PATCH_FAULT
    andi    $v0, $v0, 4             /* 0x1E9384, another build */
#else
    andi    $v0, $v0, 8             /* 0x1E9384 */
#endif
    ori     $v0, $v0, 0x7900
    sh      $v0, 4($t2)
    sh      $v1, 0x10($t2)
    sh      $v0, 0x14($t2)
    sh      $v1, 0($t1)
    sh      $v0, 4($t1)
    sh      $v1, 0x10($t1)
    jal     p_21ec20                /* 0x1E93A4 */
    sh      $v0, 0x14($t1)
    lw      $ra, 16($sp)
    lw      $s1, 20($sp)
    lw      $s2, 24($sp)
    jr      $ra
    addiu   $sp, $sp, 32
#undef B

/* Start-up initialisation: the refresh choice at 0x551402 picks the video mode and height. */
#define B 0x1e9430
FUNCTION(p_startup, .p1e9430)
    addiu   $sp, $sp, -32
    sw      $ra, 16($sp)
    sw      $s0, 20($sp)
    move    $s0, $a0
AT(B, 0x1e94a8)
    jal     p_1e7d00
    nop
    lui     $at, 0x55               /* 0x1E94B0 */
    lbu     $a1, 0x1402($at)        /* 0x1E94B4 */
    jal     p_video_mode
    move    $a0, $s0
    lui     $at, 0x55
    nop
    lbu     $v0, 0x1402($at)        /* 0x1E94C8 */
    addiu   $v1, $zero, 1
    bne     $v0, $v1, 1f
    addiu   $a3, $zero, 256
    addiu   $a3, $zero, 224
1:  move    $a0, $s0
    move    $a1, $zero
    addiu   $a2, $zero, 512
    addiu   $t0, $zero, 2
    addiu   $t1, $zero, 0x31
    addiu   $t2, $zero, 1
    jal     p_frame_buffers         /* 0x1E94F4 */
    nop
    lw      $ra, 16($sp)
    lw      $s0, 20($sp)
    jr      $ra
    addiu   $sp, $sp, 32
#undef B

FUNCTION(p_21ec20, .p21ec20)
    jr      $ra
    nop

/* The last two words of the game's code, just below the end of its function table: the
   translator finds the table's bounds inside this file, as in the game's executable. */
FUNCTION(p_last, .p4af66c)
    jr      $ra
    nop
