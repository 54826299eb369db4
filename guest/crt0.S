/* Guest start-up: clear .bss, ask the kernel for the program's arguments (SetupThread fills the
   argument block, as the console's start-up code asks it to), call main(argc, argv), then exit
   with its result. The runtime has set sp, which SetupThread keeps (stack 0) as it keeps gp
   (gp 0). */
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
    move    $a1, $zero
    move    $a2, $zero
    la      $a3, _args
    addiu   $v1, $zero, 0x3C        /* SetupThread(gp, stack, stack size, args) */
    syscall
    move    $sp, $v0
    la      $t0, _args
    lw      $a0, 0($t0)
    jal     main
    addiu   $a1, $t0, 4
    jal     exit
    move    $a0, $v0
3:  b       3b
    nop
    .end _start

/* argc, argv[16], then 256 bytes for the strings. */
    .section .bss
    .balign 4
_args:
    .space  4 + 16 * 4 + 256
