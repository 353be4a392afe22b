#include "ide/session/debug_state.h"

#include "ide/link/model_caps.h"
#include "ide/link/registers/register_model.h"

namespace tarvik {

namespace {
void add(Enabling& e, std::initializer_list<const char*> names, bool on) {
  for (const char* n : names) e.emplace_back(n, on);
}
}  // namespace

Enabling StateEnabling(std::uint8_t state, int model) {
  Enabling e;
  if (state > 5) return e;
  const bool offline = state == 0, online = state == 1, halted = state == 2;
  const bool busy = state >= 3;
  add(e, {"StartDebugging1"}, offline || online);
  add(e, {"Download1", "FileforDownload1"}, online);
  add(e, {"StopDebugging1"}, halted);
  add(e, {"Run1", "Reset1", "ResetandRun1", "Step1", "Continue1"}, halted);
  add(e, {"Stop1"}, busy);
  add(e, {"GotoCursor1", "SkiptoCursor1", "CodeBreakpointRun1", "ContinueCodeBPRun1"}, halted);
  add(e, {"RealTimeWatch1", "RealTimeWatch2"}, halted);
  // In state 2 a model without them (the Ardo) leaves these as they were.
  if (!(halted && !Capabilities(model).fullDebugCommands)) {
    add(e, {"StepOver1", "GotoReturn1"}, halted);
    add(e, {"DataBreakpointRun1", "Trace2", "TraceSetting1", "DataBreakpointSetting1",
            "TimerSetting1", "GotoLabel1", "GotoAddress1", "SkiptoAddress1"},
        halted);
    add(e, {"Trace1", "TimerRun1"}, halted);
  }
  add(e, {"cbEmulator", "RecentProj"}, offline || online);
  (void)busy;
  return e;
}

ModelMenus ModelEnabling(int model) {
  ModelMenus m;
  const bool full = IsKnownModel(model) && Capabilities(model).fullDebugCommands;
  add(m.enabling, {"UserDefined1", "SendingProblems1", "System1", "StepCount1", "CountcodeBPRun1",
                   "Disassembly1", "Trace1", "TimerRun1", "Watch1", "GotoReturn1"},
      full);
  if (!full) add(m.enabling, {"GotoLabel1", "GotoAddress1", "SkiptoAddress1"}, false);
  add(m.enabling, {"PROM1"}, Capabilities(model).promProgramming);
  m.showUtilities = full;
  return m;
}

Enabling ViewMenuEnabling(bool on, int model, bool hasControlRegisters, bool hasStack) {
  Enabling e;
  add(e, {"ProjectFiles1", "WorkingRegisters1", "SystemRegisters1", "RealTimeWatch1",
          "RealTimeWatch2", "Memory1", "Environment1"},
      on);
  e.emplace_back("ControlRegisters1", on && hasControlRegisters);
  e.emplace_back("StackRegisters1", on && hasStack);
  add(e, {"Watch1", "Disassembly1", "Trace1", "TimerRun1"}, Capabilities(model).fullDebugCommands ? on : false);
  return e;
}

DeviceViewGroups ViewGroupsOf(const RegisterModel* device) {
  DeviceViewGroups g;
  if (!device) return g;
  auto filled = [device](int group) {
    return group >= 0 && group < static_cast<int>(device->groups.size()) &&
           !device->groups[static_cast<std::size_t>(group)].entries.empty();
  };
  g.control = filled(device->controlGroup);
  // The stack group's registers are made from the stack pointer when it is
  // read: the group itself is the stack definition.
  g.stack = device->stackGroup >= 0 && device->stackGroup < static_cast<int>(device->groups.size());
  return g;
}

Enabling BuildMenuEnabling(bool on) {
  Enabling e;
  add(e, {"BuildAll1", "Compile1", "Make1", "CompileModule1", "BuildLibrary1"}, on);
  return e;
}

Enabling ProjectMenuEnabling(bool on) {
  Enabling e;
  add(e, {"New2", "Open2", "Save2", "SaveAs2"}, on);
  return e;
}

std::vector<std::string> ProjectCommandMenus() { return {"Debug1", "View1", "Performance1"}; }

const std::vector<std::string>& AlwaysDisabledItems() {
  static const std::vector<std::string> items = {"CallStack1", "Profiling1", "CodeCoverage1",
                                                 "ProfilingSetting1", "CodeCoverageSetting1"};
  return items;
}

}  // namespace tarvik
