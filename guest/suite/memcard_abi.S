/* The card library's five- and six-argument routines read their last arguments from t0 and t1;
   an o32 call leaves them on the stack. These shims move them and enter the bound routine with
   the caller's return address. */
    .set noreorder
    .text
    .globl mc_getinfo
    .ent mc_getinfo
mc_getinfo:
    j       sceMcGetInfo
    lw      $t0, 16($sp)
    .end mc_getinfo

    .globl mc_getdir
    .ent mc_getdir
mc_getdir:
    lw      $t0, 16($sp)
    j       sceMcGetDir
    lw      $t1, 20($sp)
    .end mc_getdir
