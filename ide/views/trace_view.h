// The trace: its settings (kept in the project's "Trace Information"), the
// "Trace setting" dialog without its window, the Trace command's checks, and
// the "Trace run" window's model, which runs the target under a trigger point
// and then lets the user browse and search what the emulator recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ide/session/debugger.h"
#include "ide/views/history_view.h"
#include "ide/views/view_context.h"

namespace tarvik {

// The trace settings as the project stores them.
struct TraceSetup {
  int condition = 0;    // "Condition": 0 "&Address" (trigger point), 1 "RAM &Data"
  int clock = 1;        // "Clock": 0 "&Time(10Mhz)", 1 "&Instruction", 2 "&Fetch"
  int mode = 2;         // "Mode": 0 "&Read", 1 "&Write", 2 "R&ead && Write"
  int repeatCount = 1;  // "RepeatCnt": a byte
  int offset = 0;       // "Offset": entries recorded after the trigger, 0 to 0x7FFF
};
inline constexpr int kTraceMaxOffset = 0x7FFF;
inline constexpr int kTraceTrackMax = 40;  // tbOffset runs from 0 to 40

// Out-of-range values of a hand-edited project are brought into range.
TraceSetup TraceSetupFromProject(const ProjectSettings& project);
void TraceSetupToProject(const TraceSetup& setup, ProjectSettings& project);
// What TraceRun sends.
TraceSettings LinkTraceSettings(const TraceSetup& setup);
// The settings in force: the project's, or `fallback` without a project.
TraceSetup CurrentTraceSetup(const ViewContext& ctx, const TraceSetup& fallback);

// The "Trace setting" dialog (TTraceSetF) without its window.
struct TraceSetDialog {
  int condition = 0;  // the checked rbCondi (0-based); rbCondi2 is disabled
  int clock = 1;      // rbSampl
  int mode = 2;       // rbMode; all three are disabled
  std::string counterText;    // edCounter
  std::string offsetText;     // edOffset: 4 hexadecimal digits after the fixed "0x"
  int trackPosition = 0;      // tbOffset
  static constexpr bool kDataConditionEnabled = false;
  static constexpr bool kModeButtonsEnabled = false;

  static TraceSetDialog Show(const TraceSetup& stored);
  // The track bar moved: the edit shows position x 0x7FFF / 40.
  void TrackMoved(int position);
  // The edit changed: a value above 0x7FFF becomes "7FFF", and the bar
  // moves to (offset x 40 + 40) / 0x7FFF. Text that is not hexadecimal
  // leaves the bar where it is.
  void OffsetEdited(const std::string& text);
  // " O&K": false (after "Invalid offset...") when the offset is not
  // hexadecimal; otherwise the choices go to `stored` and the project, the
  // repeat counter goes to the emulator when a session is active and the link
  // is free, and the dialog closes. *sent tells whether it went out.
  bool Ok(ViewContext& ctx, TraceSetup& stored, bool* sent = nullptr) const;
};

// The Trace command (Shift+F7) before the window opens.
enum class TraceCommandResult {
  NoSession,  // debugActive is off: commandActive was cleared
  Busy,       // an exchange is going on, or the target is not halted: ignored
  NoTrigger,  // "Can not find trace condition flag..." was shown
  Open,       // DebugState is 4: lock the view menus, write "Trace run", open the window
};
TraceCommandResult TraceCommand(ViewContext& ctx, const std::vector<BtsFlag>& flags);

// What closing the trace window asks of the window layer, in this order;
// then TraceRunModel::Closed and ApplyDebugState.
struct TraceCloseRequest {
  bool unlockViewMenus = true;
  std::string status = "Ready";
  bool resetTarget = true;  // the Reset command, through the Debugger
};

// The "Trace run" window (TTraceRunF).
class TraceRunModel : public LinkStatusKeeper {
 public:
  explicit TraceRunModel(ViewContext& ctx);

  TraceList& list() { return list_; }
  const std::vector<TraceRow>& rows() const { return list_.rows(); }
  int addressColumnWidth() const { return list_.addressColumnWidth(); }
  // The program counter when the Trace command opened the window.
  std::uint16_t startPC() const { return startPC_; }
  // Settings used without a project.
  TraceSetup setup;

  // Buttons: "&Run", "Sto&p", "&Setup", "&Close".
  bool runEnabled = true, stopEnabled = false, setupEnabled = true, closeEnabled = true;
  bool running() const { return running_; }

  // One trace run (the window starts one when it is shown, and "&Run" repeats
  // it). False when the run or the reading of its entries failed (linkStatus
  // says why), and without a session or while the link is busy; the list is
  // then as it was.
  // "Sto&p" goes through the Debugger's Stop, which ends the run's wait.
  bool Run();
  // Told when a run starts (the target runs) and when it ends (halted), so
  // the editors hide the current line while the target is not there.
  std::function<void()> stateChanged;
  // The write position of the last successful run and its first shown index.
  std::uint16_t writePosition() const { return list_.end(); }
  std::uint16_t firstIndex() const { return list_.captionBase(); }

  // "&Close" (or the window's close button): nullopt while a run is going on.
  std::optional<TraceCloseRequest> Close();
  // After the window layer carried out the request: the session is halted
  // and free again.
  void Closed();

  // Popup items.
  static constexpr const char* kSearchNextCaption = "Secrch Next";

 private:
  ViewContext& ctx_;
  TraceList list_;
  std::uint16_t startPC_ = 0;
  bool running_ = false;
  void endRun();
};

}  // namespace tarvik
