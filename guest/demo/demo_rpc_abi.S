/* demo_rpc_call(client, function, mode, send, ssize, receive, rsize): an o32 call passes the
   fifth to seventh values at sp + 16 to sp + 24; sceSifCallRpc takes them in t0 to t2, as the
   game's code passes them, with no end function (t3 = 0). */
    .set noreorder
    .text
    .globl demo_rpc_call
    .ent demo_rpc_call
demo_rpc_call:
    lw      $t0, 16($sp)
    lw      $t1, 20($sp)
    lw      $t2, 24($sp)
    j       sceSifCallRpc
    move    $t3, $zero
    .end demo_rpc_call
