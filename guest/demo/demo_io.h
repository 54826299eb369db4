/* The demo's disc and memory-card side: the scene's files read from the CD (a disc image or the
   CD root folder) and its save kept on the memory card in slot 1. */
#ifndef GVR_DEMO_IO_H
#define GVR_DEMO_IO_H

#include "guest.h"

typedef struct {
    u32 runs;     /* runs finished before this one */
    u32 bestRate; /* best frame rate so far, in tenths of frames per second */
} DemoSave;

/* Reads TEX.BIN through the cdrom0: file calls into clut and texels, and CUBE.BIN by sector
   through sceCdRead into cube; 0 when a file is missing or short. */
int loadScene(u32 *clut, u8 *texels, u32 *cube, u32 cubeBytes);
/* Reads the save; a missing or damaged one reads as a first run. */
void loadSave(DemoSave *save);
/* Writes the save beside the old one, then puts it in its place: a kill leaves one whole. */
int storeSave(const DemoSave *save);

/* Loads the demo's IOP module from the disc and binds its RPC server; 0 when either fails
   (both are reported). */
int iopStart(void);
/* Function 0 of the server: the checksum of value, into answer; 0 when there is no server. */
int iopCall(u32 value, u32 *answer);
/* The checksum the server computes, for checking its answer. */
u32 iopChecksum(u32 value);

#endif
