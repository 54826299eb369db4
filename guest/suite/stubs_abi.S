/* sprintf_slots(buf, fmt, v2 .. v9): an o32 call passes the values after the second on the
   stack; this moves them where the stub convention reads variadic slots (t0..t3, then the
   words at sp + 16 on) and enters the bound sprintf with the caller's return address. */
    .set noreorder
    .text
    .globl sprintf_slots
    .ent sprintf_slots
sprintf_slots:
    lw      $t0, 16($sp)
    lw      $t1, 20($sp)
    lw      $t2, 24($sp)
    lw      $t3, 28($sp)
    lw      $t4, 32($sp)
    lw      $t5, 36($sp)
    sw      $t4, 16($sp)
    j       sprintf
    sw      $t5, 20($sp)
    .end sprintf_slots
