// The debug state of the program and the menu enabling that follows from it.
// Plain data and tables: the main window applies them to its actions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvik {

// Unscoped with a byte underneath: the state compares with the numbers of
// the state table, and DebugState::Halted reads as well as Halted.
enum DebugState : std::uint8_t {
  Offline = 0,
  Online = 1,
  Halted = 2,
  FreeRunning = 3,
  Stepping = 4,
  WaitingForBreak = 5,
};

// Process-wide session flags and values shared by the debugger's windows.
struct DebugSession {
  DebugState state = Offline;  // values above 5 change no enabling
  bool debugActive = false;
  bool viewsLocked = false;
  bool rebuildPending = false;
  bool programDownloaded = false;
  bool programMemoryEdited = false;
  bool firmwareReloaded = false;
  bool projectOpen = false;
  std::uint16_t currentPC = 0;
  std::string currentFile;
  int currentLine = 0;
  std::string currentInstruction;

  DebugState debugState() const { return state; }
  void set(DebugState s) { state = s; }
};

// One item's change; items not listed stay as they are.
using Enabling = std::vector<std::pair<std::string, bool>>;

// Menu items (action object names) governed by the debug state, as the
// command table gives their states and models. Tool buttons share their menu
// item's action and follow it.
Enabling StateEnabling(std::uint8_t state, int model);

// Model-dependent menus (the command table's ModelMenu rules), applied when the window is created and when a
// project is opened or created.
struct ModelMenus {
  Enabling enabling;
  bool showUtilities = true;
};
ModelMenus ModelEnabling(int model);

// Items switched by EnableViewMenus(on).
Enabling ViewMenuEnabling(bool on, int model, bool hasControlRegisters, bool hasStack);

class RegisterModel;
// What a device description offers the view menus: a control-register group
// with registers, and a stack group (a stack definition). "Control Registers", "Stack
// Registers" and "Byte swap" follow these, not merely a loaded device: a
// device without the group would open an empty window.
struct DeviceViewGroups {
  bool control = false, stack = false;
};
DeviceViewGroups ViewGroupsOf(const RegisterModel* device);

// EnableBuildMenus / EnableProjectMenus / EnableProjectCommands.
Enabling BuildMenuEnabling(bool on);
Enabling ProjectMenuEnabling(bool on);
// Whole top-level menus switched with the project commands.
std::vector<std::string> ProjectCommandMenus();

// Items that are present but never enabled.
const std::vector<std::string>& AlwaysDisabledItems();

}  // namespace tarvik
