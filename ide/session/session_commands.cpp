// The session's own commands: Start Debugging, Download, File for Download,
// Stop Debugging, and the ends a lost emulator forces on a session.
#include <filesystem>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/protocol.h"
#include "ide/session/command_table.h"
#include "ide/session/debugger.h"
#include "ide/session/history_tap.h"
#include "ide/prompts/notices.h"
#include "ide/workspace/paths.h"

namespace tarvik {


// Downloads the program image and returns a failed outcome, or nothing on success. An empty image
// means the project's hex file, and the name is found on disk without regard to letter case. A
// name that is not found shows an error and fails with BadArgument before anything is sent.
std::optional<Outcome> Debugger::downloadProgram(Startup& st, const std::string& image) {
  const std::string hex = image.empty() && project ? project->HexPath() : image;
  const std::string found = hex.empty() ? std::string() : FindFileNoCase(hex);
  if (found.empty()) {
    const std::string text = "Can not find \"" + hex + "\" file";
    message("Error", text, PromptIcon::Error);
    return Outcome::Failed(Status::Error(LinkError::BadArgument), text);
  }
  bool ok;
  {
    ActiveScope scope(link_);
    ok = st.DownloadImage(found, kKindSessionImage);
  }
  // programDownloaded follows the last attempt, so a failed download clears it and the next Start
  // Debugging downloads in full.
  session_.programDownloaded = ok;
  if (!ok) return failed("Download fail...", Status::Error(LinkError::NoAnswer));
  return std::nullopt;
}

// Loads debug information under an active link. A loadDebugInfo callback, when set, is used
// instead of the project; otherwise the project's information is read, with the address width
// taken from the link's model.
bool Debugger::loadInfo() {
  ActiveScope scope(link_);
  if (loadDebugInfo) return loadDebugInfo();
  if (!project) return true;  // the caller brought its own debug information
  return info_.LoadDebugInfo(*project, Capabilities(link_.model()).wideAddresses, NotifyThrough(prompts_));
}

// Undoes a start that failed. The state becomes Online or Offline as online says, the session is
// marked inactive, and editing and Start Debugging are enabled again; why is returned unchanged.
Outcome Debugger::failStart(bool online, Outcome why) {
  setState(online ? DebugState::Online : DebugState::Offline);
  session_.debugActive = false;
  host_.setEditingCommands(true);
  host_.enableItem(cmd::kStartDebugging, true);
  host_.setCommandStatus("Ready");
  return why;
}

// Ends a session that got past the emulator's reset but could not be shown. The state returns to
// Online, the project and build menus come back as well, and why is returned unchanged.
Outcome Debugger::endUnshownSession(Outcome why) {
  setState(DebugState::Online);
  host_.enableProjectMenus(true);
  host_.enableBuildMenus(true);
  session_.debugActive = false;
  host_.setEditingCommands(true);
  host_.enableItem(cmd::kStartDebugging, true);
  host_.setCommandStatus("Ready");
  return why;
}

namespace {
std::string commErrorText(const std::string& port) {
  return "Communication error.\r\nCheck your commport(" + port + ")...";
}

// A start-up step that failed after its own messages (the link's, the
// debug information's): the outcome has no text of its own.
Outcome startupFailed(Status status) { return Outcome::Failed(std::move(status), {}); }
}  // namespace

// Builds the start-up helper on the link, its prompts and the device, forwarding the progress
// percent and the download time to the host; the first two progress values are ignored.
Startup Debugger::sessionStartup() {
  Startup st(link_, linkPrompts(), startup, device);
  st.onProgress = [this](int, int, int percent) { host_.downloadProgress(percent); };
  st.onStatus = [this](const std::string& text) { host_.setDownloadTime(text); };
  return st;
}

// Opens the port if needed, checks that the emulator answers and is the configured model, and
// prepares system files on models that use them. Returns the failed outcome, or nothing when the
// emulator is ready.
std::optional<Outcome> Debugger::bringUpEmulator(Startup& st) {
  const int model = link_.model();
  const std::string commError = commErrorText(link_.portSettings.portName);
  auto commFailed = [&](Status status) {
    message("error", commError, PromptIcon::Error);
    return Outcome::Failed(std::move(status), commError);
  };
  if (!link_.portOpen())
    if (Status opened = link_.OpenLink(); !opened) return commFailed(std::move(opened));
  const int detected = st.DetectEmulator();
  if (detected == kDetectNoAnswer) return commFailed(Status::Error(LinkError::NoAnswer));
  // A different model is a refusal, shown as a warning, not a communication error.
  if (detected == kDetectOtherModel) {
    const std::string text = "Emulator is different from setting...";
    message("Warning", text, PromptIcon::Warning);
    return Outcome::Refused(text);
  }
  if (Capabilities(model).systemFiles) {
    if (!st.PrepareSystemFiles()) return startupFailed(Status::Error(LinkError::NoAnswer));
    // firmwareReloaded makes downloadForStart take its full-download branch. It is set on models
    // with built-in system files and whenever system files were loaded now.
    session_.firmwareReloaded = Capabilities(model).builtInSystemFiles || st.systemFilesLoaded();
  }
  return std::nullopt;
}

// Start Debugging's download: only what the emulator does not hold already
// (asking first on models that ask). The failed start's outcome, or nothing.
std::optional<Outcome> Debugger::downloadForStart(Startup& st, const std::string& image, int model) {
  const auto infoFailed = [] { return startupFailed(Status::Error(LinkError::BadArgument)); };
  // There are three cases. If the program was downloaded earlier and nothing was reloaded or
  // edited, only models that ask may download again, and only on Yes. If memory was edited since,
  // the program is downloaded and the debug information is kept. Otherwise, as on a first start or
  // after system files were reloaded, the program is downloaded and the debug information loaded.
  if (session_.programDownloaded && !session_.firmwareReloaded && !session_.programMemoryEdited) {
    if (Capabilities(model).asksBeforeDownload) {
      const PromptAnswer a = prompts_.message("Confirmation", "Download hexafile or not?",
                                              PromptIcon::Question, PromptButtons::YesNoCancel);
      // Failures in this branch, Cancel included, leave the state Online; failures in the other
      // two branches leave it Offline.
      if (a == PromptAnswer::Cancel) return failStart(true, Outcome::Cancelled());
      if (a == PromptAnswer::Yes) {
        if (auto failure = downloadProgram(st, image)) return failStart(true, *failure);
        if (!loadInfo()) return failStart(true, infoFailed());
      }
    }
  } else if (session_.programDownloaded && !session_.firmwareReloaded) {
    if (auto failure = downloadProgram(st, image)) return failStart(false, *failure);
    session_.programMemoryEdited = false;
  } else {
    if (auto failure = downloadProgram(st, image)) return failStart(false, *failure);
    session_.programMemoryEdited = false;
    if (!loadInfo()) return failStart(false, infoFailed());
  }
  return std::nullopt;
}

// Starts a session: rebuild if needed, bring the emulator up, set the target supply, download what
// is missing, then reset and step to the first stop and show it. Flags and counters then go to the
// target, and the start ends with a Reset whose outcome startedAt folds in. The command is refused
// while a command runs or a session is active, and the cursor guard clears the busy cursor on
// every return.
Outcome Debugger::StartDebugging(const std::string& image) {
  return telling([&]() -> Outcome {
    if (link_.commandActive() || session_.debugActive) return Outcome::Refused();
    host_.closeBuildMessages();
    host_.setBusyCursor(true);
    struct CursorGuard {
      SessionHost& h;
      ~CursorGuard() { h.setBusyCursor(false); }
    } cursor{host_};
    host_.checkFilesOnDisk();
    host_.setEditingCommands(false);
    if (session_.rebuildPending) {
      rebuildFailed_ = false;
      // rebuildFailed_ is cleared first so a failure flagged during AskRebuild can be read after
      // it. Either a true answer or that flag cancels the start, with editing enabled again.
      if (AskRebuild() || rebuildFailed_) {
        host_.setEditingCommands(true);
        return Outcome::Cancelled();
      }
    }
    host_.enableItem(cmd::kStartDebugging, false);
    // An earlier session's past is not this one's: whoever keeps a history
    // enables it afresh once this session has started.
    if (const auto tap = CurrentHistoryTap(); tap && tap->enabled()) tap->disable();

    const int model = link_.model();
    Startup st = sessionStartup();
    if (auto failure = bringUpEmulator(st)) return failStart(false, *failure);
    host_.setCommandStatus("Start debuging");
    if (Capabilities(model).targetVcc) {
      ActiveScope scope(link_);
      link_.SetTargetVcc(startup.targetVcc);
    }

    // downloadForStart has already undone the start when it fails, so its outcome is returned as
    // it is.
    if (auto failure = downloadForStart(st, image, model)) return *failure;

    {
      ActiveScope scope(link_);
      link_.SetClockRange(clockKHz(), st.eosPrefix());
      link_.SetFlashDebug(startup.flashDebug);
    }
    link_.Pause(link_.pauses().sessionResetMs);
    const Result<int> stepped = resetAndStep();
    // Without a program counter there is no session to show.
    if (!stepped) return failStart(true, failed("Reset fail...", stepped.status()));
    const int pc = *stepped;
    // Only the low 16 bits of the pc are kept in the session.
    session_.currentPC = static_cast<std::uint16_t>(pc);
    session_.debugActive = true;
    host_.enableItem(cmd::kStartDebugging, false);
    host_.enableItem(cmd::kReplace, false);

    // From here on, a failure ends the session through endUnshownSession, which also brings the
    // project and build menus back.
    if (!host_.setupRegisterBar()) return endUnshownSession(startupFailed({}));
    session_.debugActive = false;
    const int code = UpdateAfterStop(pc, kAfterStart);
    session_.debugActive = true;
    // Codes 1 to 4 are shown as a stop message, and the failed outcome carries its text. Codes
    // above kStopViewFailed end the session without text, and any other code goes on.
    if (code >= 1 && code <= 4) {
      const std::string shown = ShowStopMessage(code, "Start debug mode");
      link_.setCommandActive(false);
      return endUnshownSession(Outcome::Failed({}, shown));
    }
    if (code > kStopViewFailed) return endUnshownSession(startupFailed({}));
    // The stop shown now is kept, since the closing Reset may not report a stop of its own.
    const int startPC = stopPC_;

    {
      ActiveScope scope(link_);
      link_.SetClock(clockKHz());
    }
    // ResolveFlags runs before MarksToFlags, and the host is told of the flags only once both are
    // done.
    ResolveFlags();
    MarksToFlags();
    host_.flagsChanged();

    host_.setCommandStatus("Ready");
    setState(DebugState::Halted);
    host_.enableProjectMenus(false);
    host_.enableBuildMenus(false);
    host_.reopenViews();
    markCurrentLine();
    host_.setEditorsReadOnly(true);
    {
      ActiveScope scope(link_);
      // The timer counters and the data break condition go to the target together, under one
      // active scope.
      link_.LoadTimerCounters(run.triggerCount, run.stopCount);
      SendDataBreakCondition();
    }
    // The closing Reset runs with the session active and halted, and startedAt takes the reported
    // stop from it.
    const Outcome reset = Reset();
    link_.setCommandActive(false);
    return startedAt(startPC, reset);
  });
}

// The end of Start Debugging and Download: the session runs, halted where
// the closing reset left it; a failed reset's text stays in the outcome.
Outcome Debugger::startedAt(int startPC, Outcome reset) {
  // Folds the closing Reset into the start's outcome. An Ended reset passes through, and a session
  // that is no longer active ends. Otherwise the outcome is a stop with cause Entry at the reset's
  // pc, or at startPC when the reset did not stop. A failed reset keeps the session running but
  // adds its status and message.
  if (reset.kind == OutcomeKind::Ended) return reset;
  if (!session_.debugActive) return Outcome::Ended();
  Outcome o = Outcome::StoppedAt(
      reset.stopped() ? reset.pc : static_cast<std::uint32_t>(startPC), StopCause::Entry);
  if (reset.kind == OutcomeKind::Failed) {
    o.status = reset.status;
    o.message = reset.message;
  }
  return o;
}

// Downloads and resets like Start Debugging, but it always downloads, loads no debug information,
// skips the rebuild and supply steps, and turns no editor marks into flags. The session is marked
// active only after the stop has been shown, and a failed bring-up sets Offline.
Outcome Debugger::Download(const std::string& image) {
  return telling([&]() -> Outcome {
    host_.closeBuildMessages();
    if (link_.commandActive() || session_.debugActive) return Outcome::Refused();
    host_.setBusyCursor(true);
    struct CursorGuard {
      SessionHost& h;
      ~CursorGuard() { h.setBusyCursor(false); }
    } cursor{host_};
    Startup st = sessionStartup();
    if (auto failure = bringUpEmulator(st)) {
      setState(DebugState::Offline);
      return *failure;
    }
    if (auto failure = downloadProgram(st, image)) return *failure;
    session_.programMemoryEdited = false;
    {
      ActiveScope scope(link_);
      link_.SetClockRange(clockKHz(), st.eosPrefix());
      link_.SetFlashDebug(startup.flashDebug);
    }
    link_.Pause(link_.pauses().downloadResetMs);
    host_.setCommandStatus("File download");
    const Result<int> stepped = resetAndStep();
    if (!stepped) return endUnshownSession(failed("Reset fail...", stepped.status()));
    const int pc = *stepped;
    session_.currentPC = static_cast<std::uint16_t>(pc);
    if (!host_.setupRegisterBar()) return endUnshownSession(startupFailed({}));
    const int code = UpdateAfterStop(pc, kAfterStart);
    std::string shown;
    if (code >= 1 && code <= 4) shown = ShowStopMessage(code, "Down load file");
    // Only kStopShown and kStopViewFailed go on. Any other code ends the session, with the stop
    // message's text when the code was 1 to 4.
    if (code != kStopShown && code != kStopViewFailed)
      return endUnshownSession(Outcome::Failed({}, shown));
    const int startPC = stopPC_;

    session_.debugActive = true;
    host_.flagsChanged();
    host_.setCommandStatus("Ready");
    {
      ActiveScope scope(link_);
      link_.LoadTimerCounters(run.triggerCount, run.stopCount);
      SendDataBreakCondition();
    }
    setState(DebugState::Halted);
    host_.enableProjectMenus(false);
    host_.enableBuildMenus(false);
    host_.enableItem(cmd::kStartDebugging, false);
    markCurrentLine();
    host_.setEditorsReadOnly(true);
    return startedAt(startPC, Reset());
  });
}

// Downloads a hex file the user picks, outside any session, under one active scope for the whole
// command. The emulator must answer, but its model is not compared. Clock range and flash debug
// are sent again after the dialog whether the download ran, failed or was cancelled.
Outcome Debugger::FileForDownload() {
  return telling([&]() -> Outcome {
    if (link_.commandActive()) return Outcome::Refused();
    ActiveScope scope(link_);
    Startup st = sessionStartup();
    if (!link_.portOpen())
      if (Status opened = link_.OpenLink(); !opened) {
        message("error", "Communication error...", PromptIcon::Error);
        return Outcome::Failed(std::move(opened), "Communication error...");
      }
    if (st.DetectEmulator() == kDetectNoAnswer) {
      message("error", "Communication error...", PromptIcon::Error);
      return Outcome::Failed(Status::Error(LinkError::NoAnswer), "Communication error...");
    }
    link_.setCommandActive(true);  // reopening the port at another rate clears it
    const auto path =
        prompts_.openFile("Open Download File", "Source File(*.hex)|*.hex|All File(*.*)|*.*",
                                 project ? project->ProjectDir() : std::string(), "");
    Outcome o = Outcome::Done();
    if (!path || path->empty()) {
      o = Outcome::Cancelled();
    } else if (!st.DownloadImage(*path, kKindFileImage)) {
      message("Error", "File download error...", PromptIcon::Error);
      o = Outcome::Failed(Status::Error(LinkError::NoAnswer), "File download error...");
    }
    link_.SetClockRange(clockKHz(), st.eosPrefix());
    link_.SetFlashDebug(startup.flashDebug);
    return o;
  });
}

// Leaves debug mode. The session is marked inactive, current-line marks are removed, views are
// unlocked and cleared, editors become writable and menus are enabled, with the state set to
// Online. Always returns Ended.
Outcome Debugger::StopDebugging() {
  return telling([&]() -> Outcome {
    host_.setEditingCommands(true);
    session_.debugActive = false;
    link_.setCommandActive(false);
    host_.removeAllCurrentLines();
    session_.viewsLocked = false;
    host_.setCommandStatus("Ready");
    setState(DebugState::Online);
    host_.enableItem(cmd::kStartDebugging, true);
    host_.enableProjectMenus(true);
    host_.enableBuildMenus(true);
    host_.setEditorsReadOnly(false);
    host_.checkFilesOnDisk();
    host_.clearViews();
    host_.enableViewMenus(true);
    host_.setBusyCursor(false);
    return Outcome::Ended();
  });
}

// Handles a removed device: it ends an active session, closes the link and leaves the removal text
// in the status bar; here the state changes only through StopDebugging.
Outcome Debugger::DeviceRemoved() {
  return telling([&]() -> Outcome {
    if (session_.debugActive) StopDebugging();
    link_.setCommandActive(false);
    link_.CloseLink();
    host_.setCommandStatus(kDeviceRemovedText);
    return Outcome::Ended(kDeviceRemovedText, Status::Error(LinkError::DeviceRemoved));
  });
}

// Works like DeviceRemoved for a port that stopped answering, except that the state ends Offline
// and an error naming the port is shown.
Outcome Debugger::PortHungUp() {
  return telling([&]() -> Outcome {
    const std::string text = commErrorText(link_.portSettings.portName);
    if (session_.debugActive) StopDebugging();
    link_.setCommandActive(false);
    link_.CloseLink();
    setState(DebugState::Offline);
    message("error", text, PromptIcon::Error);
    return Outcome::Ended(text, Status::Error(LinkError::PortHungUp));
  });
}

// Reports which end the link has met without acting on it: removal is checked first, then a hung
// port, and Done is returned when neither holds.
Outcome Debugger::goneOutcome() const {
  if (link_.deviceRemoved())
    return Outcome::Ended(kDeviceRemovedText, Status::Error(LinkError::DeviceRemoved));
  if (link_.portHungUp())
    return Outcome::Ended(commErrorText(link_.portSettings.portName),
                          Status::Error(LinkError::PortHungUp));
  return Outcome::Done();
}

// Acts on an emulator that is gone. A closed port counts as nothing to end, removal is checked
// before a hung port, and each leads to its own handler.
Outcome Debugger::EndIfEmulatorGone() {
  return telling([&]() -> Outcome {
    if (!link_.portOpen()) return Outcome::Done();
    if (link_.deviceRemoved()) return DeviceRemoved();
    if (link_.portHungUp()) return PortHungUp();
    return Outcome::Done();
  });
}

}  // namespace tarvik
