/* gs_set_def_dbuff(db, psm, w, h, ztest, zpsm): an o32 call passes the fifth and sixth values
   at sp + 16 and sp + 20; the library routine takes them in t0 and t1, as the game's code
   passes them. */
    .set noreorder
    .text
    .globl gs_set_def_dbuff
    .ent gs_set_def_dbuff
gs_set_def_dbuff:
    lw      $t0, 16($sp)
    j       sceGsSetDefDBuff
    lw      $t1, 20($sp)
    .end gs_set_def_dbuff
