// The two real-time watch windows ("Real Time Watch", TRealTimeWatchF, and
// "Real Time Watch 2", TRealTimeWatch2F) as plain models: they sample
// registers while the target runs through the emulator's real-time watch
// commands. The modal window over a model forwards its buttons here and
// supplies the clock and the event pump (RealtimeClock); tests supply their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ide/views/view_context.h"

namespace tarvik {

class Debugger;

// Time and events for the sampling loop. Empty members take the defaults:
// the local time of day, and the link's waiter for waiting and pumping.
struct RealtimeClock {
  std::function<std::int64_t()> timeOfDayMs;  // milliseconds since midnight
  std::function<void(int ms)> wait;           // waits while events are processed
  std::function<void()> processEvents;        // lets pending events run once
};

// The watch word of a register for WatchRead: from the low byte c of its
// address and its read page r, 0x100 + c; for c of 0xC0 and above on a page
// other than 3, 0x140 + c (0x160 + c on page 1).
std::uint16_t RealtimeWatchWord(std::uint16_t address, std::uint8_t readPage);
// A group's name as the windows list it: cut at the first character that is
// not a letter, a digit, "-" or "_".
std::string RealtimeGroupName(const std::string& groupName);
// The groups both windows offer: kind 3 or 5 (the low four flag bits).
struct RealtimeGroup {
  std::string name;  // RealtimeGroupName
  int group = -1;    // index in the device
};
std::vector<RealtimeGroup> RealtimeGroups(const RegisterModel& device);
// A sample interval as the list shows it: seconds, ".", milliseconds in three
// digits ("0.125"); an interval of an hour or more is shown whole ("3725.125").
std::string RealtimeIntervalText(std::int64_t ms);
// The time-resolution box (edRtime): its whole number of milliseconds, 0 when
// empty; nullopt for any other text (a point included).
std::optional<int> ParseTimeResolution(const std::string& text);
// Keys the box takes: digits, the point and backspace.
bool TimeResolutionAcceptsKey(char key);

struct RealtimeColumn {
  std::string caption;
  int width = 50;
  bool rightAligned = false;
};

struct RealtimeRow {
  std::string caption;
  std::vector<std::string> cells;
};

// What both windows share: the watch mode, the sampling loop, the status bar.
// The status bar names the step that failed; linkStatus() what the link
// answered to it (in a run, or in the WatchStop that leaves the watch mode).
class RealtimeWatchBase : public LinkStatusKeeper {
 public:
  RealtimeWatchBase(ViewContext& ctx, RealtimeClock clock);
  virtual ~RealtimeWatchBase() = default;

  // The program counter the main window goes on with after the window closes:
  // 0xFFFF at creation, then the menu command's currentPC, then the answer of
  // the last WatchStop.
  int resultPC = 0xFFFF;
  bool running() const { return running_; }
  bool watchModeEntered() const { return entered_; }
  int pageInUse() const { return pageInUse_; }
  int sampleCount() const { return samples_; }
  // Status bar: panel 1 "Error", panel 2 what failed, panel 3 "Average time",
  // panel 4 the average sample interval ("%.3f" seconds).
  std::array<std::string, 4> status{"", "", "Average time", ""};

  // edRtime: the text and the milliseconds in use.
  std::string timeResolutionText = "0";
  int timeResolution() const { return timeResolutionMs_; }
  // Enter in edRtime: takes the value at once (also during a run); a text
  // that is not a whole number is refused with a message.
  bool ApplyTimeResolution();

  // "Stop": the loop ends after the sample in progress.
  void Stop() { running_ = false; }
  // The window closes: the watch mode is left (its WatchStop answer becomes
  // the result) and commandActive is cleared.
  virtual void Close();

 protected:
  // Steps shared by "Run": the time resolution, commandActive and counters.
  bool beginRun();
  // Enters the watch mode for a page unless it is entered for it already;
  // false after the status texts of a failure.
  bool enterWatchMode(int page);
  // Samples until Stop or a failed read; `show` puts each sample's values
  // (one per word) and its interval text into the rows.
  void sampleLoop(const std::vector<std::uint16_t>& words,
                  const std::function<void(const Bytes& values, const std::string& interval)>& show);
  void endRun();
  void leaveWatchMode();
  void clearStatus() { status[0].clear(), status[1].clear(); }

  ViewContext& ctx_;
  RealtimeClock clock_;
  std::vector<RealtimeGroup> groups_;

 private:
  Bytes readWords(const std::vector<std::uint16_t>& words);
  bool running_ = false;
  bool entered_ = false;
  int pageInUse_ = 0;
  int samples_ = 0;
  std::int64_t sumMs_ = 0;
  int timeResolutionMs_ = 0;
  bool activeAtRun_ = false;
};

// "Real Time Watch": one register ("Single") or one register group ("Group",
// emulator model 3 only).
class RealTimeWatchModel : public RealtimeWatchBase {
 public:
  enum class Mode { Single, Group };
  explicit RealTimeWatchModel(ViewContext& ctx, RealtimeClock clock = {});

  static std::string caption() { return "Real Time Watch"; }
  std::vector<std::string> segments;   // cbSegment
  int segment = -1;
  std::vector<std::string> addresses;  // cbAddress: register names of the segment
  int address = -1;
  Mode mode = Mode::Single;            // rgMulti
  int maxCount = 20;                   // seCount, 1 to 10000
  std::vector<RealtimeRow> rows;       // lvWatch
  std::vector<RealtimeColumn> columns;

  // Enabling of the controls.
  bool runEnabled = true, stopEnabled = false, closeEnabled = true, saveEnabled = false;
  bool combosEnabled = true, modeEnabled = false;

  void Shown();
  void SelectSegment(int index);
  void SelectAddress(int index);
  void SetMode(Mode m);
  // "Run": returns when the loop has ended (Stop, a failure) or at once when
  // the run could not start.
  void Run();
  // "Save": the dialog, then the text; SaveText is the file's content.
  bool Save();
  std::string SaveText() const;

 private:
  int groupOfSegment() const;
  int pageOfSegment() const;
  void buildGroupRows();
  void restoreControls();
};

// "Real Time Watch 2": a free list of registers of one page (model 3 only).
class RealTimeWatch2Model : public RealtimeWatchBase {
 public:
  explicit RealTimeWatch2Model(ViewContext& ctx, RealtimeClock clock = {});

  static std::string caption() { return "Real Time Watch 2"; }
  std::vector<std::string> pages;  // cbPage: "0", then the higher address bytes (decimal)
  int page = -1;
  std::vector<RealtimeGroup> pageGroups;  // cbRegGrp for the selected page
  int group = -1;
  std::vector<RealtimeRow> registers;  // lvRegList: address, display name
  std::vector<RealtimeRow> rows;       // lvWatch: address, display name, value
  std::vector<std::string> keys;       // per row: group and register index, 4 hex digits each

  bool addEnabled = true, deleteEnabled = true, runEnabled = true, stopEnabled = false;
  bool combosEnabled = true;

  void Shown();
  void SelectPage(int index);
  void SelectGroup(int index);
  // "Add" (or a double click in lvRegList): rows of `registers`.
  void Add(const std::vector<int>& selected);
  // "Delete": rows of `rows`.
  void Delete(const std::vector<int>& selected);
  void Run();
  void Close() override;

 private:
  void restoreControls();
};

// What the main window does after a real-time watch window closed: nothing
// without a session; a reset when the emulator gave no program counter
// (0xFFFF); otherwise the views are refreshed at it (reason 4).
enum class RealtimeAfterClose { Nothing, Reset, Refresh };
RealtimeAfterClose RealtimeCloseAction(const DebugSession& session, int resultPC);

// The View menu commands RealTimeWatch1 and RealTimeWatch2: ignored while
// commandActive is set; the model gets currentPC as its result, `showModal`
// shows the window (which calls Close as it closes), then the close action
// runs through the debugger. False when the command was ignored.
bool RunRealtimeWatchCommand(Debugger& debugger, RealtimeWatchBase& model,
                             const std::function<void()>& showModal);

}  // namespace tarvik
