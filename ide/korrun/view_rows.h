// korrun's debug views: the same view models as the IDE's windows, owned for a
// console session and printed as text rows. A view is "open" from the first
// time it is asked for; from then on it is refreshed after every stop like a
// window, so that its red marks mean what they mean in the window.
//
// Output: one line a row, "<view>: " and the row's cells joined by tabs
// (a cell may hold blanks: "External CLOCK", code bytes, source text). Each
// list starts with a line of its column captions. A value the window draws
// red ends in "*". The views and their prefixes:
//   bar:      the register bar's visible panels, one line
//   working:  system:  control:   the register windows (Name, [Addr,] Data, [Type])
//   mem:      Addr, 16 cells (or the bit fields), ASCII
//   stack:    Addr, H, L (captions swapped with "Byte swap")
//   watch:    PC, one cell per item
//   history:  trace:   Offset, Addr, Code, Label, Instruction
//   disasm:   Addr, Code, Label, Instruction
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ide/korrun/console_host.h"
#include "ide/views/register_bar.h"
#include "ide/views/trace_view.h"
#include "ide/views/view_models.h"
#include "ide/views/view_set.h"

namespace tarvik {

class Debugger;

// The prompts the views see: the session's own, except that an input box
// takes the answer korrun put ready for it (the hidden memory's bank code).
class ConsoleViewPrompts : public Prompts {
 public:
  explicit ConsoleViewPrompts(Prompts& inner) : inner_(inner) {}
  std::optional<std::string> nextInput;  // used once

  PromptAnswer message(const std::string& caption, const std::string& text, PromptIcon icon,
                       PromptButtons buttons) override {
    return inner_.message(caption, text, icon, buttons);
  }
  PromptChoice choose(const std::string& caption, const std::string& text, PromptIcon icon, PromptButtons buttons,
                      const std::vector<std::string>& own) override {
    return inner_.choose(caption, text, icon, buttons, own);
  }
  std::optional<std::string> input(const std::string& caption, const std::string& label,
                                   const std::string& initial) override;
  std::optional<std::string> openFile(const std::string& t, const std::string& f, const std::string& d,
                                      const std::string& n) override {
    return inner_.openFile(t, f, d, n);
  }
  std::optional<std::string> saveFile(const std::string& t, const std::string& f, const std::string& d,
                                      const std::string& n) override {
    return inner_.saveFile(t, f, d, n);
  }
  std::optional<std::uint32_t> color(const std::string& c, std::uint32_t i) override {
    return inner_.color(c, i);
  }
  std::optional<FontChoice> font(const std::string& c, const FontChoice& i, bool f) override {
    return inner_.font(c, i, f);
  }
  void beep() override { inner_.beep(); }
  bool startProgram(const std::string& p, const std::vector<std::string>& a, std::string* e) override {
    return inner_.startProgram(p, a, e);
  }
  bool openDocument(const std::string& p, std::string* e) override { return inner_.openDocument(p, e); }
  void help(int context) override { inner_.help(context); }

 private:
  Prompts& inner_;
};

class ConsoleViews : public ViewWindows {
 public:
  // The context's link, session, debug information and device must outlive
  // this object. The views read only while a session is halted
  // (session.debugActive set, currentPC the stop) and the link is free.
  explicit ConsoleViews(const ViewContext& ctx);
  ConsoleViews(const ConsoleViews&) = delete;
  ConsoleViews& operator=(const ConsoleViews&) = delete;

  // ---- a SessionHost forwards its view hooks here
  bool setupRegisterBar();
  bool refreshRegisterBar() { return hooks_.refreshRegisterBar(); }
  // Refreshes the open views; an open watch then prints its new row to
  // watchOut (when set).
  bool refreshViews(std::uint32_t pc, int reason);
  void clearViews() { hooks_.clearViews(); }
  // korrun keeps no desktop: a view opens only when a command asks for it.
  // At a later session start the views it had open fill their lists again.
  void reopenViews();
  std::ostream* watchOut = nullptr;

  // ---- the commands; false with error() set (or after the view's own
  // message through the prompts) when they fail
  // regs: the register bar, then the working, system and control registers.
  bool Regs(std::ostream& out);
  // mem SPACE ADDR [LEN]: SPACE a space-list item (any case, "_" for a blank)
  // or prog/code, attr, data or a hex memory code; ADDR hex (0x1234, 1234H,
  // 1234); LEN decimal bytes (default 256). Whole rows covering the range.
  bool Mem(std::ostream& out, const std::string& space, const std::string& address,
           const std::string& length = {});
  bool Stack(std::ostream& out);
  // watch NAME...: each name a register of the device description, else a
  // program symbol ("NAME[N]" for N characters of an ASCII symbol); the
  // items join the watch (the project file is never written), and the watch
  // prints its captions and a row of the current values.
  bool Watch(std::ostream& out, const std::vector<std::string>& names);
  // history [N]: the last N rows of the run history (default all it shows).
  bool History(std::ostream& out, const std::string& count = {});
  // trace [OFFSET]: a trace run with the project's trace settings (OFFSET,
  // hex, for this run only), its rows, then the target reset as closing the
  // trace window does. Needs a trigger point among the debugger's flags.
  bool Trace(std::ostream& out, Debugger& debugger, const std::string& offset = {});
  // disasm [WHERE] [N]: N rows (default 16) from WHERE (an address, a label
  // or FILE:LINE; default the program counter).
  bool Disasm(std::ostream& out, const std::string& where = {}, const std::string& count = {});

  // ---- single values, for the script's expectations (same rules as the
  // commands: halted target, false/empty with error() set)
  // A register by name, without regard to case: a working, system or
  // control row, else a register-bar panel ("PC", "C"); "SP" of a core that
  // keeps it in two rows is SPH:SPL.
  // *unknown (when given) tells a name that is no register from a read that failed.
  std::optional<std::uint32_t> RegisterValue(const std::string& name, bool* unknown = nullptr);
  // The cell of the memory view at ADDR in SPACE (the names of mem).
  std::optional<std::uint32_t> MemoryValue(const std::string& space, const std::string& address);
  // The byte at `address` of the data memory: the space the memory window
  // opens with (the device's first data memory), else the external memory.
  std::optional<std::uint32_t> DataValue(std::uint32_t address);
  // The byte at a register's address, read on its page (of the register file
  // for the working, system and control registers): the register's value.
  std::optional<std::uint32_t> RegisterByte(const RegisterEntry& entry);

  const std::string& error() const { return error_; }

  // ---- the models, for benchmarks and tests
  ViewContext& context() { return ctx_; }
  ViewSet& views() { return views_; }
  ViewHooks& hooks() { return hooks_; }
  RegisterBar& registerBar() { return bar_; }
  ViewModels& models() { return models_; }
  MemoryView& memory() { return models_.memory; }
  WatchViewModel& watch() { return models_.watch; }
  HistoryViewModel& history() { return models_.history; }
  DisasmViewModel& disasm() { return models_.disasm; }
  StackViewModel& stack() { return models_.stack; }
  RegisterViewModel& registers(ViewKind kind) { return models_.registers(kind); }
  // Opens a view (no window); false when its values could not be read.
  bool Open(ViewKind kind);

  // ViewWindows: there are no windows.
  void createWindow(ViewKind kind, int dock) override { docks_[static_cast<std::size_t>(kind)] = dock; }
  void showWindow(ViewKind) override {}
  void closeWindow(ViewKind) override {}
  int currentDock(ViewKind kind) override { return docks_[static_cast<std::size_t>(kind)]; }

 private:
  bool fail(const std::string& what);
  bool session();
  bool openMemory();
  bool selectSpace(const std::string& space);
  bool readMemoryRange(const std::string& space, const std::string& address, const std::string& length,
                       std::uint32_t* first, std::uint32_t* last);
  bool openRegisters();
  void printWatchRow(std::ostream& out) const;

  ConsoleViewPrompts prompts_;
  ViewContext ctx_;
  ViewSet views_;
  RegisterBar bar_;
  ViewHooks hooks_{views_, bar_};
  ViewModels models_;
  std::array<int, kViewKinds> docks_{};
  bool barReady_ = false;
  std::string error_;
};

// The memory space that shows the whole register file of an 8-bit core (the
// device lists only parts of it: PAGE0 stops below the working registers).
inline constexpr const char* kRegisterFileSpace = "REGISTER FILE";
// Adds it to the device's memory groups, read and written on the working
// registers' pages from 00 to FF; nothing for a core without such a file
// (4-bit cells, or registers beyond FF).
void AddRegisterFileSpace(RegisterModel& device);

// korrun's console host with its view hooks forwarded to console views.
class ConsoleViewsHost : public ConsoleHost {
 public:
  ConsoleViewsHost(DebugSession& session, ConsolePrompts& prompts, Waiter& waiter, ConsoleViews& views)
      : ConsoleHost(session, prompts, waiter), views_(views) {}
  bool setupRegisterBar() override { return views_.setupRegisterBar(); }
  bool refreshRegisterBar() override { return views_.refreshRegisterBar(); }
  bool refreshViews(std::uint32_t pc, int reason) override { return views_.refreshViews(pc, reason); }
  void clearViews() override { views_.clearViews(); }
  void reopenViews() override { views_.reopenViews(); }

 private:
  ConsoleViews& views_;
};

}  // namespace tarvik
