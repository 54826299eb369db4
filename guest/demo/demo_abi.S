/* Calls into the libraries whose fifth and later arguments the game's code passes in t0 to t3:
   an o32 call leaves them at sp + 16 upwards. */
    .set noreorder
    .text

/* demo_rpc_call(client, function, mode, send, ssize, receive, rsize): sceSifCallRpc with no end
   function (t3 = 0). */
    .globl demo_rpc_call
    .ent demo_rpc_call
demo_rpc_call:
    lw      $t0, 16($sp)
    lw      $t1, 20($sp)
    lw      $t2, 24($sp)
    j       sceSifCallRpc
    move    $t3, $zero
    .end demo_rpc_call

/* demo_set_def_dbuff(db, psm, width, height, ztest, zpsm, clear): sceGsSetDefDBuffDc. */
    .globl demo_set_def_dbuff
    .ent demo_set_def_dbuff
demo_set_def_dbuff:
    lw      $t0, 16($sp)
    lw      $t1, 20($sp)
    j       sceGsSetDefDBuffDc
    lw      $t2, 24($sp)
    .end demo_set_def_dbuff
