// The port's game modifications as start-up installs them, in this order: overrides, cheats,
// free camera, vignette removal; and the trace report of the end of a run. Each installer runs
// once on the main thread before GameThread starts and decides inside whether it does anything.
#pragma once

class PS2Runtime;

void installGameOverrides(PS2Runtime* runtime);
void installCheats(PS2Runtime* runtime);
void installFreeCamera(PS2Runtime* runtime);
void installVignetteRemoval(PS2Runtime* runtime);
// The two overrides that end every film at once (GVR_SENZAFILMATI, the cheat nofilms).
void installFilmSkips(PS2Runtime* runtime);
// With GVR_TRACCIA, the traced guest calls; otherwise nothing. Safe on any thread.
void printTraceReport();
