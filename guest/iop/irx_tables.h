/* Import and export tables of IOP modules, in assembly. */
#define IMPORT_BEGIN(name8, version) \
    .section .text; .balign 4; .word 0x41E00000; .word 0; .word version; .ascii name8
/* The number sits in the jump's delay slot as an addiu to $0, so running it changes no register. */
#define IMPORT_STUB(symbol, number) \
    .globl symbol; .type symbol, @function; symbol: jr $ra; addiu $0, $0, number
#define IMPORT_END .word 0; .word 0

#define EXPORT_BEGIN(label, name8, version) \
    .section .data; .balign 4; .globl label; label: .word 0x41C00000; .word 0; .word version; \
    .ascii name8
/* One zero word ends this table, where an import table takes two. */
#define EXPORT_END .word 0
