// Tarvik: the IDE. The program brings the simulated emulator for the "SIM" port.
#include "ide/control/sim_counting.h"
#include "ide/control/tarvik_app.h"
#include "ide/session/history_tap.h"
#include "ide/session/signal_tap.h"
#include "sim/inproc.h"

int main(int argc, char** argv) {
  // View > "Signals" reads the simulator's log of writes through this tap.
  tarvik::SetSignalTap(std::make_shared<tarvik::EngineSignalTap<korsim::Engine>>(&korsim::simEngine));
  // Debug > "Step Back" and the like move the simulator through its past.
  tarvik::SetHistoryTap(std::make_shared<tarvik::EngineHistoryTap<korsim::Engine>>(&korsim::simEngine));
  return tarvik::RunTarvik(
      argc, argv, [] { korsim::registerSimPort(); },
      [](int model, const std::string& root, const std::string& device) {
        korsim::registerFreshSimPort(model, root, device);
      },
      tarvik::SimulatorCounting());
}
