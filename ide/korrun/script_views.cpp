// korrun --script: the views, the rows of the IDE's windows through the same
// models (view_rows.h). They read only while the target is halted, which the
// command table checks before they run.
#include "ide/korrun/script_run.h"

namespace tarvik {

script::CommandResult ScriptRun::cmdView(const Command& c) {
  const auto arg = [&c](std::size_t i) { return i < c.args.size() ? c.args[i] : std::string(); };
  bool ok;
  if (c.name == "regs") ok = views_.Regs(out_);
  else if (c.name == "mem") ok = views_.Mem(out_, arg(0), arg(1), arg(2));
  else if (c.name == "stack") ok = views_.Stack(out_);
  else if (c.name == "watch") ok = views_.Watch(out_, c.args);
  else if (c.name == "history") ok = views_.History(out_, arg(0));
  else if (c.name == "trace") ok = views_.Trace(out_, d_, arg(0));
  else ok = views_.Disasm(out_, arg(0), arg(1));
  // A view that failed without a reason has shown its message.
  if (!ok) return CommandResult::Refused(views_.error());
  return {};
}

}  // namespace tarvik
