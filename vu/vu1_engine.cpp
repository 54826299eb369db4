#include "vu/vu1_engine.h"

Vu1EngineHooks& vu1Engine() {
    static Vu1EngineHooks hooks;
    return hooks;
}

