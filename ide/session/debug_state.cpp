/*
 * Turns the command table and a device description into enabling lists of action names with on or
 * off, which the main window applies; items left out of a list keep their state. StateEnabling and
 * ModelEnabling walk Commands() and keep only the items its rules govern. The view, build and
 * project lists name fixed items.
 */
#include "ide/session/debug_state.h"

#include "ide/link/model_caps.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/command_table.h"

namespace tarvik {

namespace {
void add(Enabling& e, std::initializer_list<const char*> names, bool on) {
  for (const char* n : names) e.emplace_back(n, on);
}
}  // namespace

Enabling StateEnabling(std::uint8_t state, int model) {
  Enabling e;
  for (const CommandEntry& c : Commands()) {
    const int on = StateSetting(c, state, model);
    // StateSetting gives -1 for items the state leaves alone (for example any state above 5), so
    // they get no entry.
    if (on >= 0) e.emplace_back(c.id, on == 1);
  }
  return e;
}

ModelMenus ModelEnabling(int model) {
  ModelMenus m;
  for (const CommandEntry& c : Commands()) {
    const bool offered = OfferedBy(c, model);
    // Follows lists the item for every model, on or off; OffWhenLacking lists it only to switch it
    // off.
    if (c.modelMenu == ModelMenu::Follows) m.enabling.emplace_back(c.id, offered);
    else if (c.modelMenu == ModelMenu::OffWhenLacking && !offered) m.enabling.emplace_back(c.id, false);
  }
  m.showUtilities = IsKnownModel(model) && Capabilities(model).fullDebugCommands;
  return m;
}

Enabling ViewMenuEnabling(bool on, int model, bool hasControlRegisters, bool hasStack) {
  Enabling e;
  add(e, {cmd::kProjectFiles, cmd::kWorkingRegisters, cmd::kSystemRegisters, cmd::kRealTimeWatch,
          cmd::kRealTimeWatch2, cmd::kMemory, cmd::kEnvironment},
      on);
  e.emplace_back(cmd::kControlRegisters, on && hasControlRegisters);
  e.emplace_back(cmd::kStackRegisters, on && hasStack);
  // These four stay off for a model without the full debug commands, whatever `on` is.
  add(e, {cmd::kWatch, cmd::kDisassembly, cmd::kRunHistory, cmd::kTimerRun},
      Capabilities(model).fullDebugCommands ? on : false);
  return e;
}

DeviceViewGroups ViewGroupsOf(const RegisterModel* device) {
  DeviceViewGroups g;
  if (!device) return g;
  // A negative or out-of-range group index means the device has no such group, so it reads as not
  // filled.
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
  add(e, {cmd::kBuildAll, cmd::kCompile, cmd::kMake, cmd::kCompileModule, cmd::kBuildLibrary}, on);
  return e;
}

Enabling ProjectMenuEnabling(bool on) {
  Enabling e;
  add(e, {cmd::kNewProject, cmd::kOpenProject, cmd::kSaveProject, cmd::kSaveProjectAs}, on);
  return e;
}

std::vector<std::string> ProjectCommandMenus() {
  return {cmd::kDebugMenu, cmd::kViewMenu, cmd::kPerformanceMenu};
}

const std::vector<std::string>& AlwaysDisabledItems() {
  // Built once, on the first call, from the kNeverEnabled forms.
  static const std::vector<std::string> items = [] {
    std::vector<std::string> v;
    for (const CommandEntry& c : Commands())
      if (c.form & kNeverEnabled) v.push_back(c.id);
    return v;
  }();
  return items;
}

}  // namespace tarvik
