/* The patch test program: small functions at the guest addresses of the game's patched
   functions and of the routines they call, each in a section of its own. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(p_start)

SECTIONS
{
  .text 0x100008 : { *(.text .text.*) }
  .p103810 0x103810 : { *(.p103810) }  /* view-to-screen matrix */
  .p11f798 0x11f798 : { *(.p11f798) }  /* tangent */
  .p124028 0x124028 : { *(.p124028) }  /* the C library's exit (bound by the game's table) */
  .p13fb60 0x13fb60 : { *(.p13fb60) }  /* running step of a task loop (mark A) */
  .p1465b0 0x1465b0 : { *(.p1465b0) }  /* mode-4 camera projection set-up (mark B) */
  .p146aa0 0x146aa0 : { *(.p146aa0) }  /* camera projection set-up (mark B, projection) */
  .p1e7250 0x1e7250 : { *(.p1e7250) }  /* screen distance (widescreen) */
  .p1e7d00 0x1e7d00 : { *(.p1e7d00) }
  .p1e8750 0x1e8750 : { *(.p1e8750) }  /* video mode from the refresh choice */
  .p1e8fc0 0x1e8fc0 : { *(.p1e8fc0) }  /* frame-buffer set-up */
  .p1e92d0 0x1e92d0 : { *(.p1e92d0) }  /* per-frame point (interlace) */
  .p1e9430 0x1e9430 : { *(.p1e9430) }  /* start-up initialisation (60 Hz) */
  .p21ec20 0x21ec20 : { *(.p21ec20) }
  .p308ca0 0x308ca0 : { *(.p308ca0) }  /* film routine (mark A) */
  .p32afa0 0x32afa0 : { *(.p32afa0) }  /* refresh-rate choice step (mark A) */
  .p349270 0x349270 : { *(.p349270) }  /* screen object's second per-pass routine (mark A) */
  .p349390 0x349390 : { *(.p349390) }  /* its first per-pass routine (mark A) */
  .p4af66c 0x4af66c : { *(.p4af66c) }  /* the last code before the game's function table ends */
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note.*) *(.gnu.attributes) *(.data) *(.bss) }
}
