/* What every IOP test module shares: its module information record. */
#ifndef GVR_IOP_IRX_H
#define GVR_IOP_IRX_H

typedef unsigned int u32;
typedef unsigned short u16;

struct irx_module_info {
    u32 info;
    u32 entry;
    u32 gp;
    u32 text_size;
    u32 data_size;
    u32 bss_size;
    u16 version;
    char name[10];
};

#define IRX_MODULE(ident, start, ver) \
    __attribute__((section(".iopmod"), used)) const struct irx_module_info irx_info_##ident = \
        {0, (u32)&start, 0, 0, 0, 0, ver, #ident}

#endif
