// The in-process simulated emulator on a simulated USB bus: the link's "USB" port reaches
// an engine served on its own thread, through the Dorn driver's request model, as it would
// reach the hardware. For tests and programs that want "USB" without hardware.
#pragma once

#include <string>

#include "sim/engine.h"

namespace korsim {

// Makes "USB" open the simulated bus (the link's bus provider is set). The options apply
// when the engine is first made (the USB mode is forced); it then lives across sessions.
void registerSimUsb(const EngineOptions& opt = {});
// A fresh Dorn engine with the device `device` of the installation at `root` (when named
// and readable), as registerFreshSimPort does for "SIM".
void registerFreshSimUsb(const std::string& root, const std::string& device);
// Pulls the simulated device: waiting and later transfers fail, the hot-plug listener is
// told; the device comes back at once under a new name, as a re-enumerated device does.
void simUsbUnplug();
// Name of the device on the bus now ("sim-usb-1", then "sim-usb-2" after an unplug).
std::string simUsbDeviceName();
// Stops serving, forgets the engine and gives "USB" back to its default bus.
void resetSimUsb();
// The engine behind the simulated bus; inspect it only while no exchange runs.
Engine& simUsbEngine();

}  // namespace korsim
