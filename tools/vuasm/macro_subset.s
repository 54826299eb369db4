vaddx.xyzw $vf1, $vf2, $vf3x
vsuby.xz $vf4, $vf5, $vf6y
vmaddz.y $vf7, $vf8, $vf9z
vmsubw.w $vf10, $vf11, $vf12w
vmaxx.xyzw $vf13, $vf14, $vf15x
vminiy.xyzw $vf16, $vf17, $vf18y
vmulw.xyz $vf19, $vf20, $vf21w
vmulq.x $vf1, $vf2, $Q
vmaxi.y $vf1, $vf2, $I
vmuli.z $vf1, $vf2, $I
vminii.w $vf1, $vf2, $I
vaddq.xyzw $vf3, $vf4, $Q
vmaddq.xy $vf3, $vf4, $Q
vaddi.xyzw $vf3, $vf4, $I
vmaddi.zw $vf3, $vf4, $I
vsubq.xyzw $vf3, $vf4, $Q
vmsubq.x $vf3, $vf4, $Q
vsubi.y $vf3, $vf4, $I
vmsubi.z $vf3, $vf4, $I
vadd.xyzw $vf1, $vf2, $vf3
vmadd.xyz $vf31, $vf30, $vf29
vmul.xyzw $vf5, $vf6, $vf7
vmax.xy $vf5, $vf6, $vf7
vsub.xyzw $vf8, $vf9, $vf10
vmsub.w $vf8, $vf9, $vf10
vopmsub.xyz $vf3, $vf1, $vf2
vmini.xyzw $vf11, $vf12, $vf13
vaddax.xyzw $ACC, $vf2, $vf3x
vsubay.xy $ACC, $vf2, $vf3y
vmaddaz.xyzw $ACC, $vf2, $vf3z
vmsubaw.x $ACC, $vf2, $vf3w
vitof0.xyzw $vf1, $vf2
vitof4.xyzw $vf1, $vf2
vitof12.xy $vf1, $vf2
vitof15.z $vf1, $vf2
vftoi0.xyzw $vf1, $vf2
vftoi4.xyzw $vf1, $vf2
vftoi12.w $vf1, $vf2
vftoi15.xyzw $vf1, $vf2
vmulax.xyzw $ACC, $vf10, $vf1x
vmulaw.xyzw $ACC, $vf13, $vf1w
vmulaq.xyzw $ACC, $vf1, $Q
vabs.xyzw $vf1, $vf2
vmulai.xyzw $ACC, $vf1, $I
vclipw.xyz $vf4, $vf5w
vaddaq.x $ACC, $vf1, $Q
vmaddaq.y $ACC, $vf1, $Q
vaddai.z $ACC, $vf1, $I
vmaddai.w $ACC, $vf1, $I
vsubaq.xyzw $ACC, $vf1, $Q
vmsubaq.xyzw $ACC, $vf1, $Q
vsubai.xyzw $ACC, $vf1, $I
vmsubai.xyzw $ACC, $vf1, $I
vadda.xyzw $ACC, $vf1, $vf2
vmadda.xyzw $ACC, $vf1, $vf2
vmula.xyzw $ACC, $vf1, $vf2
vsuba.xyzw $ACC, $vf1, $vf2
vmsuba.xyzw $ACC, $vf1, $vf2
vopmula.xyz $ACC, $vf1, $vf2
vnop
viadd $vi1, $vi2, $vi3
visub $vi4, $vi5, $vi6
viaddi $vi7, $vi8, -3
viand $vi9, $vi10, $vi11
vior $vi12, $vi13, $vi14
vmove.xyzw $vf1, $vf2
vmr32.xz $vf3, $vf4
vlqi.xyzw $vf1, ($vi2++)
vsqi.xyzw $vf3, ($vi4++)
vlqd.xy $vf5, (--$vi6)
vsqd.zw $vf7, (--$vi8)
vdiv $Q, $vf1x, $vf2y
vsqrt $Q, $vf3z
vrsqrt $Q, $vf4w, $vf5x
vwaitq
vmtir $vi1, $vf2z
vmfir.xyzw $vf3, $vi4
vilwr.x $vi5, ($vi6)
viswr.y $vi7, ($vi8)
vrnext.xyzw $vf9, $R
vrget.x $vf10, $R
vrinit $R, $vf11y
vrxor $R, $vf12w
