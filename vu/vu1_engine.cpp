/*
 * Keeps one process-wide hook record, created on first use, replaced whole.
 */
#include "vu/vu1_engine.h"

Vu1EngineHooks& vu1Engine() {
    static Vu1EngineHooks hooks;
    return hooks;
}


void setVu1Engine(const Vu1EngineHooks& hooks) { vu1Engine() = hooks; }
