#include "mods/game_mods.h"

// The overrides, cheats, free camera, vignette removal and call tracing are not built yet:
// the installers leave the guest function table as it is and no call is traced.
void installGameOverrides(PS2Runtime*) {}
void installCheats(PS2Runtime*) {}
void installFreeCamera(PS2Runtime*) {}
void installVignetteRemoval(PS2Runtime*) {}
void printTraceReport() {}
