/* The VU1 microprogram as VIF1 codes (a NOP that puts the MPG data on a 64-bit boundary, then
   the MPG commands that vuasm made at build time), padded to whole quadwords for the DMA. */
    .section .data
    .balign 16
    .globl vu1SceneCode
vu1SceneCode:
    .word 0
    .incbin VU1_SCENE_MPG
    .balign 16, 0
    .globl vu1SceneCodeEnd
vu1SceneCodeEnd:
