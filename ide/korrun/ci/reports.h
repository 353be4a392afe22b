// korrun's --coverage and --profile: what they need before a session, and
// the reports written once it has ended.
#pragma once

#include <ostream>
#include <string>

#include "ide/debuginfo/debug_info.h"
#include "ide/korrun/script.h"

namespace tarvik {

struct SimReports {
  std::string coverage;  // lcov tracefile to add the run to
  std::string profile;   // callgrind file, or "-" for a table on standard output
  bool wanted() const { return !coverage.empty() || !profile.empty(); }
};

// Before the session: the reports come from the in-process simulator only,
// and need the debug information. False with *error.
bool CheckSimReports(const SimReports& r, const std::string& port, bool haveDebugInfo, std::string* error);

// After the session, the port closed: reads what the simulator counted and
// writes the reports through `info`. Returns `status`, or the failure status
// after a "korrun: ..." message on err when a report cannot be written.
int FinishSimReports(const SimReports& r, DebugInfo& info, int status, std::ostream& out, std::ostream& err);
// The same for a script's session: the debug information as the session loaded it.
int FinishSimReports(const SimReports& r, const ScriptSetup& setup, int status, std::ostream& out,
                     std::ostream& err);

}  // namespace tarvik
