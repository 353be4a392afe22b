// The debugger's commands without windows: run control, the B.T.S flags and
// the breakpoint runs, the timer run and the run settings. The IDE and korrun
// each implement SessionHost and drive one Debugger; every exchange goes
// through the emulator link, every lookup through the debug information.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ide/debuginfo/debug_info.h"
#include "ide/link/emulator_link.h"
#include "ide/link/registers/register_model.h"
#include "ide/session/bts_flag.h"
#include "ide/session/command_frame.h"
#include "ide/session/debug_state.h"
#include "ide/session/editor_debugging.h"
#include "ide/session/outcome.h"
#include "ide/session/startup.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

// ---- flags (the flag itself, the marks and the gutter columns: bts_flag.h)

// "Break", "Trigger" or "Stop".
std::string FlagKindText(int kind);

// One row of the flag list window ("BTS Flag List"). During a session a row
// per flag, in address order; without one a row per editor mark, with "????"
// for the address and the command.
struct FlagListRow {
  std::string file;             // the path (to find the flag and its editor)
  std::string fileText;         // "File name": the name without its folder
  int kind = kBreakPoint;
  int line1 = 0;                // 1-based
  std::uint32_t address = 0;
  bool hasAddress = false;      // false: a mark without a session
  std::string kindText;         // "Break", "Trigger", "Stop"
  std::string lineText;         // the line number
  std::string addressText;      // 4 hex digits (5 on Cirro), or "????"
  std::string command;          // the line's text, or "????"
};

// The "Add B.T.S. flag" dialog (TAdSrcBTSF) without its window: what it shows
// and what the user entered. Debugger::AddFlagDialogFor fills the first part.
struct AddFlagDialog {
  enum Choice { kSourceLine, kAddress, kLabel };
  std::vector<std::string> kindItems;  // rgFlag; model 0 offers the break point only
  std::vector<std::string> labels;     // cbLabel: the code labels (models 1 to 3)
  bool addressChoicesEnabled = false;  // rbAddr and RadioButton1: only while halted
  int kindItem = 0;                    // 0 break, 1 trigger, 2 stop point
  Choice choice = kSourceLine;
  std::string file;                    // the source name
  std::string lineText, addressText, labelText;
  std::string focus;                   // after a refused OK: "line" or "address"
};

// ---- run settings (stored with the project)

struct RunSettings {
  std::uint32_t stepCount = 1;        // "SingleStepCnt", at least 1
  std::uint32_t stepInterval = 0;     // "SingleStepInterval", 100 ms ticks, 0 "Auto"
  int breakPassCount = 1;             // "BreakPointCnt", 1..255
  std::uint32_t breakInterval = 0;    // "BreakPointInterval", 100 ms ticks
  int samplingClock = 0;              // "SamplClk": 0 time, 1 instruction, 2 fetch
  int triggerCount = 1;               // "TriggerCnt", 1..255
  int stopCount = 1;                  // "StopCnt", 1..255
  std::uint32_t stepOverLimit = 100000;  // setting "StepOverLimit"
  bool beepFlag = false;              // setting "BeepFlag"
};

// The interval combo boxes of the step-count and breakpoint-count dialogs:
// item 0 "Auto", 1 "0.5 sec", n from 2 "n-1 sec" (up to "30 sec"). No item
// selected (-1) counts as "Auto".
std::uint32_t IntervalFromItem(int item);
int ItemFromInterval(std::uint32_t ticks);
const std::vector<std::string>& IntervalItems();

class Debugger;

// The "Code B.P. run count setting" dialog (TBpCntSetF) without its window.
struct BreakCountDialog {
  int count = 1;         // "Count :", 1..255
  int intervalItem = 0;  // "Interval time :", an index into IntervalItems(); -1: none
  static BreakCountDialog Show(const RunSettings& run);
  void Ok(Debugger& debugger) const;  // stores the pass count and the interval
};

// ---- data breakpoint settings (project section "Data Breakpoint")

struct DataBreakSettings {
  int condition = 0;          // "Option": 0 "&OR", 1 "&Nsand", 2 "&Sand"
  bool use = false;           // channel 1 "Use"
  int segment = 0;            // "Bank": index into DataBreakSegments()
  std::uint32_t address = 0;  // "Addr": memory address, or register index of a register segment
  std::uint32_t data = 0;     // "Data"
  std::uint8_t mask = 0xFF;   // "Mask": bit 7 first, 1 = compared
  std::uint32_t count = 0;    // "Count" (its edit is always disabled)
};

// A segment of the data breakpoint: a register group of kind 3 (memory area)
// or 5 (register group) of the device description, in its order.
struct DataBreakSegment {
  int group = -1;        // index into RegisterModel::groups
  std::string name;      // as the register model formats it
  bool isRegisterGroup = false;
};
std::vector<DataBreakSegment> DataBreakSegments(const RegisterModel& device);
// Index of the segment of that name (without regard to case), or -1.
int FindDataBreakSegment(const std::vector<DataBreakSegment>& segments, const std::string& name);
// "1111XXXX" -> 0xF0: eight characters after trimming, '1' a compared bit and
// any other character a bit that is not; empty for any other length.
std::optional<std::uint8_t> ParseMaskText(const std::string& text);
std::string MaskText(std::uint8_t mask);
// The project keeps channel 1 as entry 0 of its [Data Breakpoint] section.
DataBreakSettings DataBreakFromProject(const ProjectSettings& project);
void DataBreakToProject(const DataBreakSettings& settings, ProjectSettings& project);

// The "Data breakpoint setting" dialog (TBpsetF) without its window.
struct DataBreakDialog {
  std::vector<DataBreakSegment> segments;  // cbBank1 ("Segment")
  int condition = 0;                       // 0 "&OR" (the others are disabled)
  bool use = false;
  int segment = -1;                        // -1: the text names no segment
  bool addressEditVisible = true;          // edAddr1 for a memory segment, else cbAddr1
  std::string addressText;                 // edAddr1
  std::vector<std::string> registerNames;  // cbAddr1 of a register segment
  int registerItem = -1;
  std::string dataText, maskText;
  // Creation and show: the segments of the device and the stored settings.
  static DataBreakDialog Show(const RegisterModel* device, const DataBreakSettings& stored);
  // A new segment chosen: "00" in the address edit, or the group's registers.
  void SelectSegment(const RegisterModel* device, int index);
  // OK: Failed after its message (the dialog stays); otherwise the settings
  // are stored and sent, and the dialog closes.
  Outcome Ok(Debugger& debugger) const;
};

// ---- timer run (the "Timer run" window's model)

// A measurement in sampling ticks (0.1 us with the time clock) as the list
// and the maximum and minimum panels show it; the average as its panel shows it.
std::string TimerValueText(std::uint32_t ticks, int samplingClock);
std::string TimerAverageText(double average, int samplingClock);
// "Time :", "Instruction :" or "Fetch :" for the sampling clock.
std::string TimerSamplingLabel(int samplingClock);
// The target clock (kHz) as pnlSam shows it: "%7.3f Mhz" of kHz / 1000.
std::string TimerClockText(std::int32_t clockKHz);

class Debugger;

class TimerRunModel {
 public:
  TimerRunModel(Debugger& debugger);
  // Where its messages go (the window owns them while it runs a step).
  Prompts& prompts();

  // Window start: PrepareTimerRun up to 10 times, 3 ticks, then Multi Step.
  // False after "Timer run error" (only Stop stays enabled then).
  bool Start();
  void MultiStep();
  void OneStep();
  void Pause();   // sbStop
  void Close();   // sbEnd: the window closes

  // One measurement (the frame, four 7-byte replies) with commandActive set by
  // the caller; nullopt when it failed or was interrupted (Pause).
  std::optional<std::uint32_t> Measure();

  // State the window shows.
  std::uint32_t count = 0;
  std::uint32_t maximum = 0;
  std::uint32_t minimum = 1000000000;
  std::uint64_t total = 0;
  double average = 0;
  bool stopFlag = true;
  bool accumulate = false;
  int outstandingReplies = 0;
  struct Row {
    std::string caption;              // "%7d" of the count before its first value
    std::vector<std::string> values;  // up to five, in the value format
  };
  std::vector<Row> rows;
  int visibleRows = 10;  // rows that fit the list's view (the window sets it)
  // Panel texts.
  std::string countText, maxText, avgText, minText;
  std::string samplingLabel;  // "Time :", "Instruction :" or "Fetch :"
  std::string clockText;      // pnlSam
  // Button enabling: One Step, Multi Step, Pause, Stop.
  bool oneEnabled = true, multiEnabled = true, pauseEnabled = false, stopEnabled = true;

  // Scripted runs (korrun): Multi Step pauses itself once `countLimit` values
  // are recorded (0: no limit); onRecord sees every recorded value.
  std::uint32_t countLimit = 0;
  std::function<void(std::uint32_t value, const std::string& text)> onRecord;

 private:
  // timer run
  enum class Measured { Value, Failed, Interrupted };
  Measured measure(std::uint32_t& value);
  bool sendRequest();
  bool readReply(Bytes& reply);
  void resetStatistics();
  void rowStep();
  void record(std::uint32_t value);
  void drainUsb();
  void runEnded();
  void timerError(const std::string& text);
  Debugger& d_;
  bool commandActiveAtStart_ = false;
  std::size_t partialReply_ = 0;  // bytes of an interrupted reply already read
};

// The "Step count setting" dialog (TStepCntF) without its window.
struct StepCountDialog {
  int steps = 1;         // seStepCnt, 1..1000000
  int intervalItem = 0;  // cbInterval, an index into IntervalItems(); -1: none selected
  static StepCountDialog Show(const RunSettings& run);
  void Ok(Debugger& debugger) const;  // stores the step count and the interval
};

// The "Timer setting" dialog (TTimerSetF) without its window.
struct TimerSettingDialog {
  int tFlag = 1;          // spTflg, 1..255
  int sFlag = 1;          // spSflg, 1..255
  int samplingClock = 0;  // the checked radio button: 0 "Ti&me", 1 "&Instruction", 2 "&Fetch"
  static TimerSettingDialog Show(const RunSettings& run);
  std::string checkedCaption() const;
  bool Ok(Debugger& debugger) const;  // ApplyTimerSettings
};

// ---- the host

// What the debugger asks of the program around it (the IDE's main window, or
// korrun). The frame's part (state, cursor, status, dots) comes from FrameHost.
class SessionHost : public FrameHost {
 public:
  virtual Prompts& prompts() = 0;

  // Editors. Files are full paths; lines are 0-based.
  virtual bool openSourceWindow(const std::string& file) = 0;  // open or activate; false when missing
  virtual void markCurrentLine(const std::string& file, int line) = 0;  // mark and scroll to it
  virtual void removeCurrentLine(const std::string& file, bool scrollToTop) = 0;
  virtual void removeAllCurrentLines() = 0;
  virtual std::string activeEditorFile() = 0;  // empty when the active child is no editor
  virtual int activeEditorCaretLine() = 0;
  virtual void setEditorsReadOnly(bool on) = 0;
  virtual void checkFilesOnDisk() = 0;
  virtual void writeBackups() = 0;       // "*.$$$" of the modified project editors
  virtual bool rebuildProject() = 0;     // AskRebuild's Yes; false when the build failed
  virtual void setEditingCommands(bool on) = 0;  // Copy, Cut, Delete, Replace and the popups
  virtual void enableFlagPopups(bool on) = 0;    // the editors' flag popup items
  virtual void enableBuildMenus(bool on) = 0;
  virtual void enableProjectMenus(bool on) = 0;
  virtual void closeBuildMessages() = 0;

  // Gutter marks.
  virtual std::vector<EditorMarks> editorMarks() = 0;
  virtual void setMark(const std::string& file, int line, int kind, bool on) = 0;
  virtual void removeMarksOfKind(int kind) = 0;  // in every editor
  virtual void showLine(const std::string& file, int line1) = 0;  // ShowFlag: open, focus, caret

  // Views (Part of the views' refresh, filled in by the views): false when an
  // exchange failed.
  virtual bool refreshRegisterBar() { return true; }
  virtual bool refreshViews(std::uint32_t pc, int reason) {
    (void)pc;
    (void)reason;
    return true;
  }
  virtual void clearViews() {}
  // The register bar's set-up at a session start (false: the session cannot
  // start) and the views the project's desktop lists, opened again.
  virtual bool setupRegisterBar() { return true; }
  virtual void reopenViews() {}
  virtual void flagsChanged() {}  // the flag list window rebuilds its rows

  virtual void setTimeStamp(const std::string& text) { (void)text; }  // edTime
  virtual void informationBeep() {}
  // Waits `ticks` of 100 ms while events are processed; returns early when
  // `keepWaiting` turns false.
  virtual void waitTicks(std::uint32_t ticks, const std::function<bool()>& keepWaiting) = 0;
  // Processes pending events once (the message pump of long loops).
  virtual void pumpEvents() = 0;

  // run control: a single menu item switched outside the state table
  // ("StartDebugging1", "StopDebugging1", "Replace1"); status panel 2 after
  // a download; the download's progress; every UpdateAfterStop's outcome
  // (the program counter it settled on, or -1, and the stop code).
  virtual void enableItem(const std::string& item, bool on) {
    (void)item;
    (void)on;
  }
  virtual void setDownloadTime(const std::string& text) { (void)text; }
  virtual void downloadProgress(int percent) { (void)percent; }
  virtual void afterStop(int pc, int code) {
    (void)pc;
    (void)code;
  }
};

// ---- the debugger

// Stop codes of UpdateAfterStop.
// What the status bar shows once the USB device has gone.
inline constexpr const char* kDeviceRemovedText = "Emulator removed from USB.";

enum StopCode : int {
  kStopShown = 0,
  kStopNoSource = 2,
  kStopFileNotOpened = 3,
  kStopViewFailed = 5,  // added to 0, 2 or 3
};
// Refresh reasons of UpdateAfterStop.
enum RefreshReason : int {
  kAfterRun = 0,
  kAfterStep = 1,
  kAfterSetPC = 2,
  kAfterStart = 3,
  kAfterReset = 4,
};

class Debugger : public EditorDebugging {
 public:
  Debugger(DebugSession& session, EmulatorLink& link, DebugInfo& info, SessionHost& host);
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  // What a session works on. The device may be null (no description).
  ProjectSettings* project = nullptr;
  RegisterModel* device = nullptr;
  RunSettings run;
  DataBreakSettings dataBreak;
  // What Start Debugging and Download give the start-up (system directory,
  // device, clock, supply, flash options, system-file versions); the program
  // fills it from the installation and the project.
  StartupSettings startup;
  // Where the start-up's and the link work's own messages go (system files,
  // downloads, a failed register read): the host's prompts unless set.
  Prompts* startupPrompts = nullptr;
  // Loads the debug information again (Start Debugging); false on failure.
  // When empty, the project's list is loaded (LoadDebugInfo).
  std::function<bool()> loadDebugInfo;

  DebugSession& session() { return session_; }
  EmulatorLink& link() { return link_; }
  DebugInfo& info() override { return info_; }
  SessionHost& host() { return host_; }
  // The host's prompts, through which the session shows its boxes: each one
  // is listed in the outcome of the command under way (Outcome::told).
  Prompts& prompts() { return prompts_; }
  int lastStopCode = 0;

  // ---- what the editor asks (EditorDebugging); applicationTitle, GutterClick
  // and info are the debugger's own
  bool sessionActive() const override { return session_.debugActive; }
  bool commandActive() const override { return link_.commandActive(); }
  DebugState debugState() const override { return session_.debugState(); }
  std::string currentFile() const override { return session_.currentFile; }
  void setRebuildPending() override { session_.rebuildPending = true; }
  std::vector<BtsFlag>& btsFlags() override { return flags; }
  void flagsChanged() override { host_.flagsChanged(); }
  std::optional<std::string> HoverValue(const std::string& word) override;  // hover_value.cpp
  // The editor's "Add to Signals" goes to the window that records them (none: off).
  std::function<bool()> signalsOffered;
  std::function<void(const std::string&)> signalAdder;
  bool canAddSignal() const override { return signalsOffered && signalAdder && signalsOffered(); }
  void addSignal(const std::string& text) override {
    if (signalAdder) signalAdder(text);
  }

  // ---- run control
  // Every command returns how it ended (outcome.h). Its message boxes are
  // shown through the host where the command shows them, in their order; the
  // outcome carries the final failure's text as well, so that a front end
  // decides from it (a failed response, a stopped or terminated event, an
  // exit status) and never from the state or the link afterwards. A command
  // during which the emulator went away ends the session and returns Ended
  // with DeviceRemoved or PortHungUp.
  // image: the hex file; empty for the project's.
  Outcome StartDebugging(const std::string& image = {});
  Outcome Download(const std::string& image = {});
  Outcome FileForDownload();  // asks for the file
  Outcome StopDebugging();
  // The USB device left while the link had it open (EmulatorLink::onDeviceRemoved, on
  // the owner's thread): the session ends as Stop Debugging ends it, the link closes, and
  // the command status says why (kDeviceRemovedText).
  Outcome DeviceRemoved();
  // The serial port hung up under a command (EmulatorLink::onPortHangUp: the
  // pty's other end closed, the adapter unplugged): the session ends as on a
  // removal, the link closes, and the communication error names the port.
  Outcome PortHungUp();
  // Called when the link reports a removal or a hang-up, and by front ends
  // after what is no debugger command: ends the session when the emulator
  // went away meanwhile (the USB device left, or the serial port hung up).
  // Ended with the status and the text that says why (for a hang-up also
  // shown as its message box); Done while the emulator is there.
  Outcome EndIfEmulatorGone();
  Outcome Reset();
  Outcome ResetAndRun();
  Outcome Run();
  Outcome Stop();
  Outcome SingleStep();
  // Going back in time on the simulated emulator (time_travel.cpp), while
  // halted with a history (HistoryTap): n instructions back, back to the
  // latest stop of a break flag or the armed data break (or the history's
  // start), back to the instruction that last wrote `what` (a register, a
  // bit, a register's constant, a [cell]). Each stops as a step does; a
  // target that cannot move refuses with the reason in the outcome's message.
  Outcome StepBack(std::uint64_t n = 1);
  // The reverse of Step Over: one line back, and a routine that returned to
  // here is undone whole (back to its call, or to where an interrupt came).
  Outcome StepBackOver();
  Outcome RunBack();
  Outcome LastWrite(const std::string& what);
  // Where the target is in its recorded history: none without one (not on
  // the simulated emulator, or it keeps none).
  struct PastReach {
    std::uint64_t earliest = 0, position = 0, latest = 0;
    // Steps recorded after the current position: 0 at the present.
    std::uint64_t behind() const { return latest - position; }
  };
  std::optional<PastReach> Past() const;
  // Before the target's state is changed in the past (a register, memory,
  // the program counter, a download): asks "Changing the past discards the N
  // instructions recorded after this point. Go on?" and on Yes forgets that
  // future. True: the change may go on (also at the present, without asking).
  bool ConfirmChangingPast();
  Outcome ContinueSingleStep();
  Outcome StepOver();
  Outcome GotoCursor();
  Outcome SkipToCursor();
  Outcome GotoReturn();
  Outcome GotoLabel(const std::optional<std::string>& text);     // the input box's answer
  Outcome GotoAddress(const std::optional<std::string>& text);
  Outcome SkipToAddress(const std::optional<std::string>& text);
  Outcome GotoLabel();  // these three ask with their input box first
  Outcome GotoAddress();
  Outcome SkipToAddress();
  // Go to Label once its address is known (the label found by the caller).
  Outcome GotoLabelAddress(std::uint32_t address);
  void CurrentLine();

  // ---- runs outside the menu's frame (korrun --to and --steps, after a
  // start-up without the session's views): straight on the link, nothing
  // shown; the outcome carries the text, and a failure's status says when
  // the emulator went away (the caller ends the session with
  // EndIfEmulatorGone once it has said what failed). The caller holds
  // commandActive and sends the break request when it stops a run (its
  // deadline).
  // Runs to `target` with a temporary break point: Stopped at the break (the
  // caller compares it with the target), or Failed with "Run fail...".
  Outcome RunToLocation(std::uint32_t target);
  // Steps `count` times while `stopAsked` stays false: Stopped after the
  // last, Cancelled when asked to stop, Failed with "Step fail..." and the
  // low-power answer in its status; `count` of the outcome holds the steps
  // made and `pc` the last step's stop.
  Outcome StepTimes(std::uint64_t count, const std::function<bool()>& stopAsked);
  // Whether a menu item (action name, cmd::kStep) is enabled in the current
  // debug state and emulator model, by the command table's states and
  // capabilities; items the table does not switch are.
  bool MenuItemEnabled(const std::string& item) const;

  int UpdateAfterStop(int pc, int reason);
  // Stopped at the break (with a low-power answer in its status, for the
  // caller's CheckLowPowerMode), or Failed after "Run fail...".
  Outcome RunToAddress(std::uint32_t address);
  bool AskRebuild();                        // true: abandon the command
  // What a run or a step answered (`answer`) when the target sleeps in its
  // IDLE or STOP mode: asks whether to reset it. Empty when the answer is no
  // low-power one or the user keeps the target as it is; otherwise how the
  // reset ended (Stopped with cause Reset and the answer in its status, or
  // Failed after "Reset fail...").
  std::optional<Outcome> CheckLowPowerMode(const Status& answer);
  // Shows the stop message of an UpdateAfterStop code 1 to 3 and returns its
  // text ("" for other codes: nothing is shown).
  std::string ShowStopMessage(int code, const std::string& text);
  bool IsProjectFile(const std::string& file) const;
  // The skip-chain rule of register mode 1: true when it moved `pc`. With
  // apply false it only tells (no pending skip is set).
  bool SkipChainRule(std::uint32_t& pc, bool apply = true);
  bool registerMode1() const;
  std::string applicationTitle() const override { return link_.applicationTitle(); }

  // ---- flags
  std::vector<BtsFlag> flags;
  std::uint32_t flagViewPosition = 0;
  int FindFlag(const std::string& file, int lineIndex, int kind) const;
  int FindFlagAt(std::uint32_t address, int kind) const;
  Outcome AddFlag(const std::string& file, const std::string& text, int lineIndex, int kind,
                  std::uint32_t address);
  // Done (also when the flag is there already); Failed after the message
  // that says why; Refused while the flags cannot change, or when no line
  // from lineIndex on generates code.
  Outcome AddFlagAtLine(const std::string& file, int lineIndex, int lineCount, int kind);
  Outcome AddFlagAtAddress(std::uint32_t address, int kind);
  void DeleteFlag(int index);
  void DeleteFlagsOfKind(int kind);
  void DeleteAllFlags();
  // At a session start, before MarksToFlags: the emulator's flags cleared;
  // flags of files open in an editor dropped (their marks stand for them);
  // the others set again at their lines' new addresses.
  void ResolveFlags();
  void ShowFlag(const std::string& file, int line1, std::uint32_t address);
  // After ResolveFlags: the editors' marks set as flags. A kept flag (below)
  // that ResolveFlags or this dropped because its line holds no code any more
  // is told of here, all of them in one notice.
  void MarksToFlags();
  // The flags the project kept (kept_flags.h), read back when it opened:
  // listed as a closed editor leaves its flags, drawn as marks by the editors.
  void RestoreKeptFlags(const std::vector<BtsFlag>& kept);
  // What the project keeps now: FlagsToKeep of the list and the editors' marks.
  std::vector<BtsFlag> KeptFlagsNow();
  // A click in an editor's gutter column (GutterColumn) on a 0-based line of
  // an editor of `lineCount` lines; the popup's toggles pass their column.
  void GutterClick(const std::string& file, int line, int lineCount, int column) override;
  void FlagViewForward();
  void FlagViewBackward();
  Outcome CodeBreakpointRun();
  Outcome ContinueCodeBreakpointRun();
  bool BreakpointRun();
  Outcome DataBreakpointRun();
  // The flag list window: its rows, "Delete" on the selected rows, "All",
  // and whether "Add", "Delete" and "Delete all" are offered.
  std::vector<FlagListRow> FlagListRows();
  void FlagListDelete(const std::vector<FlagListRow>& selected);
  void FlagListDeleteAll();
  bool FlagListEditable() const;
  // The "Add B.T.S. flag" dialog: its items for a file, and OK (true: the
  // dialog closes).
  AddFlagDialog AddFlagDialogFor(const std::string& file);
  bool AddFlagDialogOk(AddFlagDialog& dialog);
  // The data-breakpoint settings as the emulator takes them; empty when the
  // segment or register is not in the device description.
  std::optional<DataBreakCondition> DataBreakConditionOf(const DataBreakSettings& s) const;
  // Sends the stored data-breakpoint settings (SetDataBreakCondition).
  bool SendDataBreakCondition();

  // ---- timer run
  // showWindow shows the "Timer run" window modally; the window calls the
  // model's Start when shown and Close when it closes.
  Outcome TimerRun(const std::function<void(TimerRunModel&)>& showWindow);
  // Stores the timer settings (with the project's) and sends the two counts;
  // false when they could not be sent.
  bool ApplyTimerSettings(int samplingClock, int triggerCount, int stopCount);

 private:
  void markCurrentLine();
  Prompts& linkPrompts() { return linkTold_; }
  DebugSession& session_;
  EmulatorLink& link_;
  DebugInfo& info_;
  SessionHost& host_;
  // What the session tells, on its way to the host's prompts (or the
  // start-up's), kept until the outermost command returns it in its outcome.
  std::vector<Told> told_;
  TellingPrompts prompts_{[this]() -> Prompts& { return host_.prompts(); }, told_};
  TellingPrompts linkTold_{
      [this]() -> Prompts& { return startupPrompts ? *startupPrompts : host_.prompts(); }, told_};
  int commandDepth_ = 0;  // commands under way, nested ones included

 public:
  // Runs a command the front ends call; the outermost one's outcome lists
  // every box shown meanwhile.
  template <class Body>
  Outcome telling(Body&& body) {
    if (commandDepth_++ == 0) told_.clear();
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{commandDepth_};
    Outcome o = body();
    if (commandDepth_ == 1) o.told = std::exchange(told_, {});
    return o;
  }

 private:
  // run control: the frame reaches the host through this, so that its
  // rebuild question and its current line are the Debugger's own.
  class FrameHostAdapter : public FrameHost {
   public:
    explicit FrameHostAdapter(Debugger& d) : d_(d) {}
    void applyDebugState() override;
    void enableViewMenus(bool on) override;
    void setBusyCursor(bool on) override;
    void setCommandStatus(const std::string& text) override;
    void startDots(bool on) override;
    bool askRebuild() override;
    void showCurrentLine() override;
    void reportCommandError(const std::string& what) override;

   private:
    Debugger& d_;
  };
  FrameHostAdapter frameHost_{*this};
  CommandFrame frame_;
  bool pendingSkip_ = false;
  bool movingInPast_ = false;  // the stop shown is a point of the history: left where it is
  std::uint32_t pendingSkipAddress_ = 0;
  // run control
  std::string currentPath_;  // the current file as the editors open it
  int stopPC_ = -1;          // where the last stop settled (its message shows it)
  bool rebuildFailed_ = false;
  // Busy and rebuild preconditions: empty when the command may go on,
  // otherwise how it ended (Refused while busy, Cancelled by the rebuild
  // question, Ended by a rebuild that stopped the session).
  std::optional<Outcome> precheck();
  std::optional<Outcome> beginFreeRun();
  Outcome endFreeRunHalted(const char* text, Status status);
  Outcome freeRunStarted();
  // A failure while the emulator went away is told as its leaving.
  Status goneOr(Status status) const;
  // Shows `text` as the command's error box and returns it as the outcome.
  Outcome failed(const std::string& text, Status status);
  // The end of every command: a session the command ended (the emulator went
  // away, a rebuild) turns its outcome into Ended.
  Outcome settle(Outcome o, bool wasActive);
  // Ended with the reason the emulator went away; Done while it is there.
  Outcome goneOutcome() const;
  // The outcome of a stop that UpdateAfterStop showed, with its stop message.
  Outcome stoppedAt(int pc, StopCause cause, int code, const std::string& messageText);
  // The stop of a move through the history (time_travel.cpp).
  Outcome stopInPast(std::uint32_t address, StopCause cause);
  void setState(DebugState s);
  // One step: the program counter, or the answer that says why there is none
  // (a low-power one among them).
  Result<int> stepTarget(const std::string& instruction, bool* lowPower);
  // The reset and step at the target clock, with commandActive set.
  Result<int> resetAndStep();
  bool lowPowerInstruction(const std::string& instruction) const;
  Outcome stepLoop(bool continuous);
  Outcome goToAddress(std::uint32_t address, const std::string& status, const std::string& text);
  Outcome skipTo(std::uint32_t address, const std::string& text);
  // Runs body in the frame; the outcome the body left, or Refused when the
  // frame's preconditions kept it from starting.
  Outcome inFrame(const CommandInfo& info, const std::function<Outcome()>& body);
  // The address of an input box's answer; empty after its message (the text in *why).
  std::optional<std::uint32_t> askAddress(const std::optional<std::string>& text, std::string* why);
  // A start-up whose download progress and time go to the host.
  Startup sessionStartup();
  // The first steps of Start Debugging and Download: the link opened, the
  // emulator found and its model checked, its system files brought up to
  // date. Empty when the emulator is ready; otherwise how it failed (its
  // message shown), for the caller to end the command its own way.
  std::optional<Outcome> bringUpEmulator(Startup& st);
  // Empty when the image was downloaded; otherwise the failure (its box shown).
  std::optional<Outcome> downloadProgram(Startup& startup, const std::string& image);
  bool loadInfo();
  Outcome failStart(bool online, Outcome why);  // the link or the download failed
  std::optional<Outcome> downloadForStart(Startup& st, const std::string& image, int model);
  Outcome endUnshownSession(Outcome why);       // linked up, but the session could not be shown
  Outcome startedAt(int startPC, Outcome reset);  // the end of Start Debugging and Download
  void message(const std::string& caption, const std::string& text, PromptIcon icon);
  void fail(const std::string& text);  // caption the application title, error icon
  int clockKHz() const { return startup.clockKHz; }
  // flags
  std::optional<Outcome> breakRunMayStart(bool dataBreakRun);
  Outcome breakpointRun(bool dataBreakRun);
  Result<int> waitForBreak();
  Status setFlagInEmulator(std::uint32_t address, int kind);
  void clearFlagInEmulator(std::uint32_t address, int kind);
  bool lineHasFlag(const std::string& file, int line, int kind) const;
  // Kept flags not yet through a session start, and those of them a session
  // start found without code (told of at the end of MarksToFlags).
  std::vector<BtsFlag> restored_, droppedRestored_;
  void dropIfRestored(const std::string& file, int line, int kind);
  std::string addressText(std::uint32_t address) const;
  friend class TimerRunModel;
};

}  // namespace tarvik
