// The port's game modifications as start-up installs them, in this order: overrides, cheats,
// free camera, vignette removal; and the trace report of the end of a run.
#pragma once

class PS2Runtime;

void installGameOverrides(PS2Runtime* runtime);
void installCheats(PS2Runtime* runtime);
void installFreeCamera(PS2Runtime* runtime);
void installVignetteRemoval(PS2Runtime* runtime);
// With GVR_TRACCIA, the traced guest calls; otherwise nothing.
void printTraceReport();
