/* Guest start-up: clear .bss, call main, then exit with its result. The runtime has set sp. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    la      $t0, __bss_start
    la      $t1, _end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  move    $a0, $zero
    jal     main
    move    $a1, $zero
    jal     exit
    move    $a0, $v0
3:  b       3b
    nop
    .end _start
