/* sqrtf with the console's SQRT.S encoding: the operand in ft (bits 16-20), fs zero. The
   assembler would put the operand in fs, which the console does not read. */
    .text
    .set noreorder
    .globl sqrtf
    .type sqrtf, @function
sqrtf:
    .word   0x460c0004          /* sqrt.s $f0, $f12 as the console encodes it */
    jr      $ra
    nop
    .size sqrtf, . - sqrtf
