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

// A report's file, checked before anything runs, as the writers will treat
// it (links followed): a regular file, or a new name in an existing folder,
// is replaced through a temporary file; with `streams`, a character device
// or FIFO (/dev/stdout) is written in place. Anything else (a folder, a
// socket, a block device, a name in a missing folder) is refused, false with
// *error "cannot write PATH: REASON".
bool CheckReportTarget(const std::string& path, bool streams, std::string* error);

// After the session, the port closed: reads what the simulator counted and
// writes the reports through `info`. Returns `status`, or the failure status
// after a "korrun: ..." message on err when a report cannot be written.
int FinishSimReports(const SimReports& r, DebugInfo& info, int status, std::ostream& out, std::ostream& err);
// The same for a script's session: the debug information as the session loaded it.
int FinishSimReports(const SimReports& r, const ScriptSetup& setup, int status, std::ostream& out,
                     std::ostream& err);

}  // namespace tarvik
