/*
 * Guards and finishes korrun's simulator reports. One process-wide SimCountsReader lives in
 * Reader(), and SetSimCountsReader must fill it before CheckSimReports accepts a request.
 * CheckSimReports and CheckReportTarget are checked before the session. After the session,
 * FinishSimReports reads the counts once and hands those same counts to both the coverage writer
 * and the profile writer.
 */
#include "ide/korrun/ci/reports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ide/korrun/ci/coverage.h"
#include "ide/korrun/ci/profile.h"
#include "ide/korrun/ci/run_counts.h"
#include "ide/korrun/console_host.h"
#include "ide/korrun/korrun.h"
#include "ide/prompts/notices.h"
#include "ide/prompts/prompts.h"
#include "tools/common/output.h"

namespace tarvik {

namespace {

// A function-local static is built on first use, whatever order the statics of other files are set
// up in.
SimCountsReader& Reader() {
  static SimCountsReader reader;
  return reader;
}

}  // namespace

void SetSimCountsReader(SimCountsReader reader) { Reader() = std::move(reader); }
const SimCountsReader& CurrentSimCountsReader() { return Reader(); }

bool CheckSimReports(const SimReports& r, const std::string& port, bool haveDebugInfo, std::string* error) {
  if (!r.wanted()) return true;
  const bool both = !r.coverage.empty() && !r.profile.empty();
  // Names only what was asked for: with just a profile, the message begins "--profile needs".
  const std::string what = both ? "--coverage and --profile need" : r.coverage.empty() ? "--profile needs" : "--coverage needs";
  // Only these two spellings pass; "Sim" is refused.
  if (port != "SIM" && port != "sim") {
    *error = what + " the simulated emulator, which counts what runs: give --port SIM (not " + port + ")";
    return false;
  }
  if (!Reader()) {
    *error = what + " a simulated emulator that counts, which this build does not bring";
    return false;
  }
  if (!haveDebugInfo) {
    *error = what + " the debug information: give --project or --lst FILE";
    return false;
  }
  return true;
}

bool CheckReportTarget(const std::string& path, bool streams, std::string* error) {
  const auto refuse = [&](const std::string& why) {
    *error = "cannot write " + path + ": " + why;
    return false;
  };
  // What the target is, as the writer will see it (links followed).
  const kor::OutputTarget t = kor::classifyOutputTarget(path);
  switch (t.kind) {
    case kor::OutputTarget::Kind::Refused: return refuse(t.reason);
    case kor::OutputTarget::Kind::Regular: return true;
    case kor::OutputTarget::Kind::Stream: return streams || refuse("not a regular file");
    case kor::OutputTarget::Kind::New: break;
  }
  // A new file: its folder must be there to hold it.
  const std::string& target = t.path;
  const std::size_t slash = target.rfind('/');
  // Examples: "out.info" gives ".", "/x" gives "/", and "a/b/c" gives "a/b".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  struct stat d {};
  if (::stat(dir.c_str(), &d) != 0) return refuse(std::strerror(errno));
  if (!S_ISDIR(d.st_mode)) return refuse(std::strerror(ENOTDIR));
  // Writing and searching the folder are both needed to make the temporary file beside the target.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return refuse(std::strerror(errno));
  return true;
}

int FinishSimReports(const SimReports& r, DebugInfo& info, int status, std::ostream& out, std::ostream& err) {
  if (!r.wanted()) return status;
  if (!info.IsLoaded()) {
    err << "korrun: no coverage or profile: the debug information cannot be read\n";
    return kKorrunFailed;
  }
  RunCounts counts;
  std::string error;
  // A missing reader, or one that fails without saying why, is reported as "nothing was counted".
  if (!Reader() || !Reader()(&counts, &error)) {
    err << "korrun: no coverage or profile: " << (error.empty() ? "nothing was counted" : error) << "\n";
    return kKorrunFailed;
  }
  bool ok = true;
  // Both reports are tried even when the first one fails; either failure turns the status into
  // kKorrunFailed.
  if (!r.coverage.empty() && !AddToTracefile(r.coverage, counts, info, &error)) {
    err << "korrun: --coverage: " << error << "\n";
    ok = false;
  }
  if (!r.profile.empty() && !WriteProfile(r.profile, counts, info, out, &error)) {
    err << "korrun: --profile: " << error << "\n";
    ok = false;
  }
  return ok ? status : kKorrunFailed;
}

int FinishSimReports(const SimReports& r, const ScriptSetup& setup, int status, std::ostream& out,
                     std::ostream& err) {
  if (!r.wanted()) return status;
  DebugInfo info;
  ConsolePrompts prompts(err, "korrun: ");
  // The setup's own loader comes first, then the project; with neither, nothing is loaded.
  const bool loaded = setup.loadDebugInfo ? setup.loadDebugInfo(info, prompts)
                      : setup.project      ? info.LoadDebugInfo(*setup.project, Capabilities(setup.model).wideAddresses, NotifyThrough(prompts))
                                           : false;
  // Debug information that did load is used even when the loader reported a failure.
  if (!loaded && !info.IsLoaded()) {
    err << "korrun: no coverage or profile: the debug information cannot be read\n";
    return kKorrunFailed;
  }
  return FinishSimReports(r, info, status, out, err);
}

}  // namespace tarvik
