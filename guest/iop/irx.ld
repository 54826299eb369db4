/* IOP modules: one image from address 0, moved as a whole by the IOP loader. */
SECTIONS
{
  . = 0;
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.sdata .sdata.*) }
  .iopmod : { KEEP(*(.iopmod)) }
  .bss : { *(.sbss .sbss.*) *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.pdr) *(.comment) *(.note*) *(.eh_frame) *(.gnu.attributes) *(.mdebug*) }
}
