// The in-process simulated emulator behind the link's "SIM" port: the engine
// runs on its own thread behind a socketpair, so the link reads and writes a
// byte stream exactly as it does with a serial port.
#pragma once

#include "sim/engine.h"

namespace korsim {

// Registers the "SIM" port with the link (idempotent). The options apply
// when the engine is first created; the engine then lives for the process,
// keeping memories, flags and system files across sessions as the hardware
// does.
void registerSimPort(const EngineOptions& opt = {});
// Stops serving and forgets the engine (tests start each case afresh).
void resetSimPort(const EngineOptions& opt = {});
// The engine behind "SIM"; inspect it only while the port is closed.
Engine& simEngine();

}  // namespace korsim
