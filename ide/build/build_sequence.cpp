/*
 * Runs one build as a chain of tool runs driven by the runner's callbacks. start saves the inputs
 * and picks a chain: the kasm chain runs korasm once per source and then links, and the Kora chain
 * makes one run of the single-file assembler. run records the stage, and toolFinished sends each
 * result to that stage's finish step. The finish step parses the output, reports errors through
 * the sink, and starts the next run or ends the build. failed_ and reasons_ collect every failure,
 * and no further source is assembled once one is recorded. endBuild re-enables debugging only on
 * success and always signals buildEnded.
 */
#include "ide/build/build_sequence.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include "ide/build/build_messages.h"
#include "ide/session/command_table.h"
#include "ide/workspace/ini.h"
#include "ide/workspace/paths.h"
#include "ide/workspace/project.h"

namespace tarvik {

// An error count takes precedence over reasons. Make with no errors and the reason "Build stopped:
// korasm was ended." gives the caption "Make...", trimmed to "Make", and then "Make stopped:
// korasm was ended."
std::string BuildSummary(BuildKind kind, bool koraChain, bool failed, size_t errors,
                         const std::vector<std::string>& reasons) {
  std::string what = BuildCaption(kind, koraChain);
  while (!what.empty() && what.back() == '.') what.pop_back();
  if (!failed) return what + " succeeded";
  if (errors > 0) return what + " failed: " + std::to_string(errors) + (errors == 1 ? " error" : " errors");
  if (reasons.empty()) return what + " failed";
  // The first cause, without the build window's own lead-in.
  std::string why = reasons.front();
  const std::pair<std::string, std::string> leads[] = {{"Build failed: ", " failed: "},
                                                        {"Build stopped: ", " stopped: "}};
  for (const auto& [lead, verb] : leads)
    if (why.rfind(lead, 0) == 0) return what + verb + why.substr(lead.size());
  return what + " failed: " + why;
}

namespace {

bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string ProgramName(const std::string& program) { return BaseName(ToSlashes(program)); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Why a tool that failed says it failed: its last line that reads as an error
// ("ERROR : Cannot open file x.o."), with the indented line after it that
// carries the system's reason (" No such file or directory"); "" when none.
std::string ToolReason(const std::vector<std::string>& lines) {
  // The tool's error line first (a later line that only carries the system's
  // reason belongs to it), then any line that reads as a failure, then the last.
  auto lastWith = [&](std::initializer_list<const char*> words) {
    // Searches from the last line back, skipping blank lines and any line holding "status"; lines
    // are compared in lower case, so "ERROR" matches "error".
    for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
      const std::string s = Lower(lines[i]);
      if (Blank(s) || s.find("status") != std::string::npos) continue;  // "Linking Status: ..."
      for (const char* w : words)
        if (s.find(w) != std::string::npos) return i;
    }
    return -1;
  };
  int found = lastWith({"error", "fatal"});
  // Only when no line names an error or a fatal failure is this second list of failure words
  // tried.
  if (found < 0) found = lastWith({"cannot", "can not", "can't", "not found", "denied", "no such", "failed"});
  if (found < 0) return "";  // banners and progress lines are no reason
  std::string reason = Trim(lines[found]);
  const size_t next = static_cast<size_t>(found) + 1;
  if (next < lines.size() && !Blank(lines[next]) && lines[next][0] == ' ')
    reason += " " + Trim(lines[next]);
  // A reason longer than 300 characters is cut to 297 plus "...", 300 in all.
  if (reason.size() > 300) reason = reason.substr(0, 297) + "...";
  return reason;
}

}  // namespace

BuildSequence::BuildSequence(const ProjectSettings& project, ToolRunner& runner, BuildSink& sink)
    : project_(project), runner_(runner), sink_(sink) {}

// A missing file gives exists false; the time, inode and size are recorded so that a stamp taken
// after a run can be compared with one taken before it.
BuildSequence::Stamp BuildSequence::StampOf(const std::string& path) {
  struct stat st{};
  Stamp s;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.sec = st.st_mtim.tv_sec;
  s.nsec = st.st_mtim.tv_nsec;
  s.ino = static_cast<long long>(st.st_ino);
  s.size = st.st_size;
  return s;
}

void BuildSequence::start(const BuildRequest& request) {
  request_ = request;
  failed_ = false;
  reasons_.clear();
  output_.clear();
  commands_.clear();
  files_.clear();
  sources_.clear();
  next_ = 0;
  sink_.saveProjectIfWanted();
  std::string unsaved;
  // Unsaved inputs end the build before any window opens, with buildEnded called from inside
  // start.
  if (!sink_.saveBuildInputs(&unsaved)) {
    failed_ = true;
    reasons_.push_back("Build not started: " + unsaved + " is not saved.");
    stage_ = Stage::Done;
    sink_.buildEnded();
    return;
  }
  sink_.clearRebuildPending();
  // Start Debugging stays off until endBuild turns it on after a success.
  sink_.enableItem(cmd::kStartDebugging, false);
  if (project_.asmFlag == 0) startKora();
  else startKasm();
}

// ---- the kasm chain: korasm once per source, then once to link

void BuildSequence::startKasm() {
  family_ = FamilyDigits(project_.device);
  workDir_ = project_.ProjectDir();
  const std::string stem = PathUpToFirstDot(project_.projectPath);
  std::remove((stem + ".sit").c_str());
  hexPath_ = stem + ".hex";
  mg2Path_ = stem + ".mg2";

  sink_.openBuildWindow(BuildCaption(request_.kind));
  sink_.addLine("Please wait. . . ");
  // A blank line follows only when either option text holds something.
  if (!Blank(project_.asmOption) || !Blank(project_.linkOptions)) sink_.addLine("");
  sink_.setCloseEnabled(false);
  sink_.setProgress(true);

  if (family_.empty()) {
    // korasm would only print its usage: say what is wrong instead.
    fail("Build failed: the core of device \"" + project_.device + "\" is not known.");
    sink_.setProgress(false);
    sink_.setCloseEnabled(true);
    endBuild();
    return;
  }
  // With no selected file sources_ stays empty, so nextSource goes straight to linkStep, which
  // ends the build because files_ is empty.
  if (request_.kind == BuildKind::Compile) {
    if (request_.selectedFile.empty()) {
      sink_.addLine("Can not find source file.");
      sink_.setCloseEnabled(true);
    } else {
      sources_.push_back(request_.selectedFile);
    }
  } else {
    for (const auto& s : project_.sources) sources_.push_back(s.path);
  }
  nextSource();
}

void BuildSequence::nextSource() {
  // Each call starts at most one tool and returns; toolFinished calls back here for the next
  // source. A Make source whose object is up to date still goes into files_, and so into the
  // link's file list.
  while (next_ < sources_.size() && !failed_) {
    const std::string src = sources_[next_++];
    if (src.empty()) {
      // A list entry that names no file: nothing sensible can be linked.
      fail("Build failed: a source file of the project has no path.");
      sink_.setProgress(false);
      sink_.setCloseEnabled(true);
      endBuild();
      return;
    }
    files_.push_back(src);
    if (request_.kind == BuildKind::Make && objectUpToDate(src)) continue;
    sink_.setCurrentFile(src);
    sink_.addLine("");
    sink_.addLine("");
    run(AssembleCommand(request_.binDir, family_, project_.asmOption, src,
                        request_.kind == BuildKind::Make),
        Stage::Assembling);
    return;
  }
  linkStep();
}

// The object must be newer than the source and every include; a missing object is never newer, so
// its source is assembled.
bool BuildSequence::objectUpToDate(const std::string& src) const {
  const std::string obj = PathUpToFirstDot(src) + ".o";
  if (!FileIsNewer(obj, src)) return false;
  if (request_.includesOf)
    for (const std::string& inc : request_.includesOf(src))
      if (!FileIsNewer(obj, inc)) return false;
  return true;
}

void BuildSequence::run(const ToolCommand& cmd, Stage stage) {
  stage_ = stage;
  toolName_ = ProgramName(cmd.program);
  // Output is kept per run, so result_err.txt and the parsers see only this tool's output.
  output_.clear();
  outputLead_ = false;
  sink_.addLine(cmd.display);
  sink_.setProgress(true);
  commands_.push_back(cmd);
  runner_.start(cmd, workDir_, this);
}

void BuildSequence::toolOutput(std::string_view bytes) {
  output_.append(bytes);
  showOutputLead();
  sink_.addOutput(bytes);
}

void BuildSequence::showOutputLead() {
  // An assembly's output follows an empty line under its command line.
  if (stage_ != Stage::Assembling || outputLead_) return;
  outputLead_ = true;
  sink_.addLine("");
}

void BuildSequence::toolFinished(const ToolResult& r) {
  switch (stage_) {
    case Stage::Assembling:
      finishAssemble(r);
      // finishAssemble never changes the stage, so this always continues. With failed_ set,
      // nextSource skips the remaining sources and goes to linkStep, which then ends the build
      // without linking.
      if (stage_ == Stage::Assembling) nextSource();
      break;
    case Stage::Linking: finishLink(r); break;
    case Stage::Kora: finishKora(r); break;
    default: break;
  }
}

void BuildSequence::fail(const std::string& reason) {
  failed_ = true;
  reasons_.push_back(reason);
  sink_.addLine(reason);
}

void BuildSequence::startFailed(const ToolResult& r) {
  sink_.addLine("Error...");
  fail("Build failed: " + (r.error.empty() ? "cannot start " + toolName_ : r.error));
  sink_.enableItem(cmd::kStartDebugging, false);
  sink_.enableItem(cmd::kDownload, false);
}

void BuildSequence::checkStatus(const ToolResult& r, const std::vector<std::string>& moreOutput) {
  // Exit status 0 adds nothing; every other outcome adds one reason, and a kill adds it as "Build
  // stopped".
  switch (r.kind) {
    case ToolResult::Kind::Exited:
      if (r.exitCode != 0) {
        // The status alone tells nothing: name the tool's own reason with it.
        std::vector<std::string> lines = SplitLines(output_);
        lines.insert(lines.end(), moreOutput.begin(), moreOutput.end());
        const std::string reason = ToolReason(lines);
        fail("Build failed: " + toolName_ + " ended with status " + std::to_string(r.exitCode) +
             (reason.empty() ? "." : ": " + reason));
      }
      break;
    case ToolResult::Kind::Crashed:
      fail("Build failed: " + toolName_ + " ended abnormally" +
           (r.error.empty() ? std::string(".") : " (" + r.error + ")."));
      break;
    case ToolResult::Kind::Killed:
      fail("Build stopped: " + toolName_ + " was ended.");
      break;
    case ToolResult::Kind::FailedToStart: startFailed(r); break;
  }
}

// The file goes to the working directory; a failed write is not reported.
void BuildSequence::finishRun() {
  sink_.setProgress(false);
  sink_.setCloseEnabled(true);
  // The captured output of the last run, for the user to look at later.
  WriteLinesFile(JoinPath(workDir_, "result_err.txt"), SplitLines(output_));
}

void BuildSequence::finishAssemble(const ToolResult& r) {
  if (r.kind == ToolResult::Kind::FailedToStart) {
    startFailed(r);
    finishRun();
    return;
  }
  showOutputLead();
  // With no output at all, only the exit status can tell a failure.
  if (output_.empty()) {
    sink_.addLine("Compile error...");
    checkStatus(r);
    finishRun();
    return;
  }
  sink_.enableItem(cmd::kDownload, false);
  sink_.enableItem(cmd::kFileForDownload, false);
  ParsedErrors parsed = ParseKasmOutput(SplitLines(output_));
  sink_.showErrors(parsed.entries);
  if (parsed.failed) fail("Build failed: " + toolName_ + " reported errors.");
  // The status decides as well: a tool that failed without an error line the
  // window recognises must not pass for a success.
  if (!(parsed.failed && r.kind == ToolResult::Kind::Exited)) checkStatus(r);
  finishRun();
}

void BuildSequence::linkStep() {
  std::string err;
  const std::string filesPath = JoinPath(workDir_, "Files");
  std::vector<std::string> list = files_;
  // Project objects join the list only for a build still on course with sources. The list is
  // written even after a failure, and the build then ends without linking.
  if (!failed_ && !files_.empty() && !project_.objects.empty())
    list.insert(list.end(), project_.objects.begin(), project_.objects.end());
  list_ = list;
  if (!WriteLinesFile(filesPath, list, &err)) fail("Build failed: " + err);
  if (failed_ || files_.empty()) {
    sink_.setProgress(false);
    sink_.setCloseEnabled(true);
    endBuild();
    return;
  }
  std::string libFiles;
  if (!project_.libraries.empty()) {
    libFiles = JoinPath(workDir_, "libFiles");
    if (!WriteLinesFile(libFiles, project_.libraries, &err)) {
      fail("Build failed: " + err);
      sink_.setProgress(false);
      sink_.setCloseEnabled(true);
      endBuild();
      return;
    }
  }
  const bool compile = request_.kind == BuildKind::Compile;
  const std::string filtered = FilterLinkOptions(project_.linkOptions, compile);
  ToolCommand cmd = compile ? CompileLinkCommand(request_.binDir, family_, filtered)
                            : LinkCommand(request_.binDir, family_, filtered, project_.projectPath,
                                          libFiles);
  // Stamps taken before the link let finishLink tell files this link wrote from older ones.
  hexBefore_ = StampOf(hexPath_);
  mg2Before_ = StampOf(mg2Path_);
  sink_.addLine("");
  sink_.addLine("Linking .....");
  sink_.addLine("Please wait. . . ");
  sink_.setCurrentFile(project_.projectPath);
  run(cmd, Stage::Linking);
}

void BuildSequence::finishLink(const ToolResult& r) {
  const bool compile = request_.kind == BuildKind::Compile;
  bool linkFailed = false;
  if (r.kind == ToolResult::Kind::FailedToStart) {
    startFailed(r);
    linkFailed = true;
  } else {
    const size_t before = reasons_.size();
    // The linker's message file may hold its reason rather than its output.
    std::vector<std::string> mg2Lines;
    Stamp mg2 = StampOf(mg2Path_);
    // Only Make and Build All read the message file, and only when it is non-empty and changed
    // since the stamp taken before the link.
    if (!compile && mg2.exists && mg2.size > 0 && !(mg2 == mg2Before_)) ReadLinesFile(mg2Path_, &mg2Lines);
    checkStatus(r, mg2Lines);
    // The blank-path hint is added only when this link produced a failure reason.
    if (reasons_.size() != before) {
      // korasm reads its list of files word by word: a listed path with a blank
      // reaches the tools in pieces, and what they report then names the pieces.
      for (const std::string& f : list_)
        if (f.find_first_of(" \t") != std::string::npos) {
          fail("The build tools read the file list word by word; \"" + f + "\" holds a blank.");
          break;
        }
    }
    if (!compile && r.kind == ToolResult::Kind::Exited) {
      Stamp now = StampOf(hexPath_);
      // Even with status 0, a Make or Build All fails when the hex file is missing or unchanged
      // since before the link.
      if (!now.exists || now == hexBefore_)
        fail("Build failed: the link left no new " + BaseName(hexPath_) + ".");
    }
    linkFailed = reasons_.size() != before;
  }
  // The linker's message file, when this link wrote it.
  Stamp mg2 = StampOf(mg2Path_);
  if (!compile && mg2.exists && mg2.size > 0 && !(mg2 == mg2Before_)) {
    std::vector<std::string> lines;
    if (ReadLinesFile(mg2Path_, &lines)) {
      sink_.addLine("");
      for (const auto& l : lines) sink_.addLine(l);
      if (linkFailed) {
        std::vector<std::string> errs = LinkerErrorLines(lines);
        // Linker error lines replace the error window's entries only on a failed link, and only
        // when there are some.
        if (!errs.empty()) sink_.showErrors(errs);
      }
    }
  }
  sink_.addLine("");
  sink_.addLine("");
  sink_.addLine("");
  finishRun();
  endBuild();
}

// ---- the Kora chain: one run of the single-file assembler

void BuildSequence::startKora() {
  sink_.openBuildWindow(BuildCaption(request_.kind, true));
  const std::string first = project_.sources.empty() ? "" : project_.sources.front().path;
  // Without a first source the build ends before any tool runs, with no failure recorded.
  if (first.empty()) {
    workDir_ = project_.ProjectDir();
    sink_.addLine("Can not find source file.");
    sink_.setCloseEnabled(true);
    endBuild();
    return;
  }
  // The assembler runs in the first source's directory. Its list file may appear there or in the
  // project directory, and the message file only beside the source.
  workDir_ = DirName(first);
  ToolCommand cmd = KoraCommand(request_.binDir, first, project_.asmOption);
  sink_.setCurrentFile(cmd.display);
  sink_.setCloseEnabled(false);
  koraList1_ = PathUpToFirstDot(first) + ".lst";
  koraList2_ = JoinPath(project_.ProjectDir(), NameUpToFirstDot(first) + ".lst");
  koraMsg_ = PathUpToFirstDot(first) + ".msg";
  // A list file left from an earlier run must not pass for this run's.
  if (FileExists(koraList1_)) std::remove(koraList1_.c_str());
  else if (FileExists(koraList2_)) std::remove(koraList2_.c_str());
  sink_.addLine("");
  sink_.addLine("");
  run(cmd, Stage::Kora);
}

void BuildSequence::finishKora(const ToolResult& r) {
  if (r.kind == ToolResult::Kind::FailedToStart) {
    startFailed(r);
    finishRun();
    endBuild();
    return;
  }
  std::string list = FileExists(koraList1_) ? koraList1_ : FileExists(koraList2_) ? koraList2_ : "";
  std::vector<std::string> lines;
  // A missing or empty list file fails the build, and the status check may add a second reason.
  if (list.empty() || !ReadLinesFile(list, &lines) || lines.empty()) {
    sink_.addLine("Compile error...");
    fail("Build failed: " + toolName_ + " left no list file.");
    checkStatus(r);
    finishRun();
    endBuild();
    return;
  }
  for (const auto& l : KoraListTail(lines)) sink_.addLine(l);
  sink_.enableItem(cmd::kDownload, false);
  sink_.enableItem(cmd::kFileForDownload, false);
  std::vector<std::string> msg;
  // An unreadable message file leaves no entries, so the exit status alone decides.
  ReadLinesFile(koraMsg_, &msg);
  std::vector<std::string> entries = KoraErrorEntries(msg);
  sink_.showErrors(entries);
  if (!entries.empty()) {
    fail("Build failed: " + toolName_ + " reported errors.");
  } else {
    checkStatus(r);
  }
  finishRun();
  endBuild();
}

void BuildSequence::endBuild() {
  stage_ = Stage::Done;
  if (!failed_) {
    sink_.enableItem(cmd::kStartDebugging, true);
    // Download is switched on only after a successful Build All.
    if (request_.kind == BuildKind::BuildAll) sink_.enableItem(cmd::kDownload, true);
  }
  sink_.buildEnded();
}

}  // namespace tarvik
