// The in-process simulated emulator behind the link's "SIM" port: the engine
// runs on its own thread behind a socketpair, so the link reads and writes a
// byte stream exactly as it does with a serial port.
#pragma once

#include <string>

#include "sim/engine.h"

namespace korsim {

// Registers the "SIM" port with the link (idempotent). The options apply
// when the engine is first created; the engine then lives for the process,
// keeping memories, flags and system files across sessions as the hardware
// does.
void registerSimPort(const EngineOptions& opt = {});
// Stops serving and forgets the engine (tests start each case afresh).
void resetSimPort(const EngineOptions& opt = {});
// A fresh simulated emulator of `model` (0..3) behind "SIM", with the
// specifics of the device `device` of the installation at `root` when one is
// named and its description can be read (otherwise a device-less engine).
void registerFreshSimPort(int model, const std::string& root, const std::string& device);
// Instructions per second the core runs at from the next open of "SIM": the
// target's pace by default (kSimInstrPerSec), 0 as fast as the host can.
void setSimPace(int64_t instrPerSec);
// Options of an engine for `model` with the specifics of the device `device` of
// the installation at `root` when one is named and its description can be read.
EngineOptions deviceEngineOptions(Model model, const std::string& root, const std::string& device);
// The engine behind "SIM"; inspect it only while the port is closed.
Engine& simEngine();
// The same after the port was closed: the serving thread is stopped first, so
// nothing runs the engine while it is read (the next open serves it again).
Engine& settledSimEngine();

}  // namespace korsim
