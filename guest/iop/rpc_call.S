/* callRpc(client, fn, mode, send, sendSize, receive, receiveSize): SifCallRpc with the console
   libraries' register convention, the arguments after the fourth in t0..t3 (no end function). */
    .set noreorder
    .text
    .globl callRpc
    .ent callRpc
callRpc:
    lw      $t0, 16($sp)
    lw      $t1, 20($sp)
    lw      $t2, 24($sp)
    j       SifCallRpc
    move    $t3, $zero
    .end callRpc
