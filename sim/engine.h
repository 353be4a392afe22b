// The simulated emulator's protocol engine: it takes the bytes the debugger
// sends, answers them exactly as the emulator does, and runs the program on
// the KOR8 core, or the KOR4 core for a KOR4 target (selectCore). It owns
// no thread and no file descriptor: a transport feeds it bytes with the
// current time, calls poll() to let the core run and timed events happen,
// and sends the chunks takeOutput() returns (one chunk is one
// USB packet; a chunk may ask for a baud change once it has been sent).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ide/link/protocol.h"
#include "sim/cpu.h"
#include "sim/history.h"
#include "sim/programmer.h"
#include "sim/identity.h"
#include "sim/kor4/cpu4.h"
#include "sim/loader.h"
#include "sim/write_log.h"

namespace korsim {

// Device specifics the core and the register commands need.
struct Device {
  std::string name = "88C9001";
  uint8_t stackTop = 0xBF;
  uint8_t resetSpl = 0xC0;  // SPL after reset: just above the stack top
  uint16_t eepromStart = 0x8000, eepromEnd = 0x80FF;
  bool reduced = false;  // reduced-instruction core
  uint8_t core4 = 0;     // 57 or 56: a KOR4 device, run on that KOR4 core
  uint16_t pasr = 0xFFFF; // KOR4: nibble address of the page register "PASR" (none: FFFF)
};

struct EngineOptions {
  Model model = Model::Belo;
  Device device;
  int baud = 19200;  // power-up rate of the serial line
  LoaderOptions loader;  // the firmware loader (timings, a block to corrupt)
  // Served on the USB bus: no line rate (the baud command is acknowledged and changes
  // nothing); every chunk goes out as one transfer.
  bool usb = false;
};

// The data-break comparator's match of one write: segment byte `g`, address `da`.
bool watchedWrite(const Cpu::Write& w, uint8_t g, uint8_t da);
bool watchedWrite(const Cpu4::Write& w, uint8_t g, uint8_t da);

struct Chunk {
  std::string bytes;
  int baudAfter = 0;  // switch to this rate once the bytes have left
};

class Engine {
 public:
  explicit Engine(const EngineOptions& opt = {});

  // Bytes received from the host at time nowUs (microseconds, any origin).
  void receive(const uint8_t* p, size_t n, int64_t nowUs);
  void receive(const std::string& s, int64_t nowUs) {
    receive(reinterpret_cast<const uint8_t*>(s.data()), s.size(), nowUs);
  }
  // Lets timed events happen and runs the core for at most `budget`
  // instructions when it is running.
  void poll(int64_t nowUs, int budget = 20000);
  // True while the core executes (poll() should be called without waiting);
  // a core asleep in a run waits for a request like a halted one.
  bool running() const { return mode_ != Mode::Halted && !asleep(); }
  // Time of the next timed event, or -1 when none.
  int64_t nextDeadline() const;

  std::vector<Chunk> takeOutput();
  bool hasOutput() const { return !out_.empty(); }
  // Frame log: one line per frame received or sent, when a sink is set.
  void setLog(std::function<void(const std::string&)> sink) { log_ = std::move(sink); }

  // The hardware reset (reset text, or the harness's reset button).
  void hardwareReset();
  int baud() const { return baud_; }
  Model model() const { return opt_.model; }

  // State, for tests and the in-process harness.
  Cpu& cpu() { return cpu_; }
  // The KOR4 core while the target is a KOR4 one (else nullptr).
  Cpu4* cpu4() { return kor4_ ? cpu4_.get() : nullptr; }
  // Instructions the target's core (KOR8 or KOR4) has run: what real-time pacing counts.
  uint64_t coreInstructions() const { return kor4_ ? cpu4_->instructions : cpu_.instructions; }
  CoreMemory& core() { return core_; }
  std::vector<uint8_t>& program(int bank = 0) { return prog_[bank & 3]; }
  std::vector<uint8_t>& attributes(int bank = 0) { return attr_[bank & 3]; }
  std::vector<uint8_t>& flagMemory(int bank = 0) { return flags_[bank & 3]; }
  // The device programmer and its part (kept across hardware resets).
  Programmer& programmer() { return programmer_; }
  uint8_t control(uint16_t addr) const;
  uint16_t traceWrite() const { return cpu_.tracePos; }
  uint32_t traceEntry(uint16_t i) const { return cpu_.trace[i & 0x7FFF]; }
  uint32_t clockKHz() const { return clockKHz_; }
  Loader& loader() { return loader_; }
  unsigned eosVersion() const { return eosVersion_; }
  unsigned eidVersion() const { return eidVersion_; }
  // Register read/write as the debugger's register commands address them.
  uint8_t readRegister(uint8_t page, uint16_t addr);
  void writeRegister(uint8_t page, uint16_t addr, uint8_t v);

  // Runs the core for `n` instructions in free-run mode with no break checks
  // (benchmark path). Returns the instructions executed.
  uint64_t runFree(uint64_t n);

  // Coverage and profile counting on both cores, from now on (on: fresh
  // counts; off: the counts are dropped). Switch it while the port is closed.
  void setCounting(bool on);
  // The counts so far (null while counting is off); call finishCounting()
  // first to close the calls still open.
  const ExecCounters* counters() const { return counters_.get(); }
  void finishCounting();

  // The log of writes to followed cells, filled while the core runs and
  // between commands (the debugger's writes); any thread may follow cells
  // and read it.
  WriteLog& writeLog() { return writeLog_; }
  // Follows the storage of a debugger's register (page, address) or, with
  // page < 0, of a memory cell (KOR8: the register file below 0100, data
  // memory above; KOR4: nibble memory) of `bits` bits. Each part is a cell of
  // the log, the shift of its bits in the value and their count; empty with
  // *error when the simulator does not keep that place in its cores.
  struct LogPart {
    int cell;
    int shift, bits;
  };
  std::vector<LogPart> followCells(int page, uint32_t addr, int bits, std::string* error);
  // The program counter as the debugger's stops give it (KOR8 Cirro: the bank above bit 15).
  uint32_t stopPc() const { return kor4_ ? cpu4_->pc : (uint32_t(pcBank_) << 16 | cpu_.pc); }
  // The cells (low part first) that hold such a place; empty with *error.
  std::vector<std::pair<LogSpace, uint32_t>> cellsOf(int page, uint32_t addr, int bits, std::string* error);
  // Held by whoever feeds, polls or moves the engine from another thread than
  // the one that serves it (the history's moves).
  std::mutex& mutex() { return mutex_; }
  // The target's core cycle count (KOR8 or KOR4).
  uint64_t coreCycles() const { return kor4_ ? cpu4_->cycles : cpu_.cycles; }
  // The same as of the end of the last slice or command, for any thread.
  uint64_t publishedCycles() const { return publishedCycles_.load(std::memory_order_acquire); }
  bool kor4Target() const { return kor4_; }
  // Engine thread: takes in the cells asked for and notes what changed since
  // the last instruction (the debugger's writes, a reset).
  void syncWriteLog();

  // Going back in time (off until enabled; see sim/history.h).
  History& history() { return history_; }

 private:
  friend class History;
  enum class Mode : uint8_t { Halted, FreeRun, Wait, Trace, Timer, Watch };
  enum class Parse : uint8_t { Idle, Header, Body };

  void byteIdle(uint8_t b, int64_t now);
  void frame(int64_t now);
  void dispatch(uint16_t n, uint8_t p1, uint8_t p2, uint8_t c, const uint8_t* d);
  void runControl(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d);
  void memoryOp(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d);
  void controlReg(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d);
  void systemFile(uint8_t c, uint16_t addr, uint16_t n, const uint8_t* d);
  void readHistory(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d);
  void watchRead(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d);
  void dornInfo(uint8_t p1, uint8_t p2, uint16_t n, const uint8_t* d);

  void send(const std::string& s, int baudAfter = 0);
  void reply(uint8_t p1, uint8_t p2, const std::vector<uint8_t>& data);
  void status(uint8_t sub);
  void statusOrText(uint8_t sub);
  bool asleep() const { return kor4_ ? cpu4_->power != Cpu4::Power::Run : cpu_.power != Cpu::Power::Run; }
  bool stopMode() const { return kor4_ ? cpu4_->power == Cpu4::Power::Stop : cpu_.power == Cpu::Power::Stop; }
  uint16_t corePc() const { return kor4_ ? cpu4_->pc : cpu_.pc; }
  // KOR4 target: while the loaded EOS is of the KOR4 family, or before any
  // EOS is loaded, when the device is a KOR4 one. True when it changed.
  bool selectCore();
  // Bank 2's register pages follow the device's PASR when it names bank 2-15.
  int pagedBank4(int seg) const;

  void stopCore();
  void startRun(Mode m);
  // The first run or step with counting on records where it began.
  void noteEntry();
  void enterReset();
  void applyResetEntry();
  // Runs the target's core for at most `budget` instructions, watching the
  // break flags, trace trigger, timer and data break of the current run.
  void runSlice(int budget);
  template <class Core>
  void runCore(Core& k, std::vector<uint8_t>& flags, int budget);
  // After an instruction of `cycles` ran on `k`: the followed cells it changed outside its write path.
  template <class Core>
  void noteDirectWrites(Core& k, int cycles) {
    if (writeLog_.hasDirect()) [[unlikely]]
      writeLog_.compareDirect(k.cycles - uint64_t(cycles), k.instructionAt(),
                              [this](LogSpace s, uint32_t a) { return loggedCell(s, a); });
  }
  uint8_t loggedCell(LogSpace s, uint32_t a) const;
  uint8_t* space(uint8_t sp, uint32_t addr);
  // Program store of the selected bank (memory commands) and of the bank the
  // program counter is in (execution); bit 0 of the target options selects the target flash.
  std::vector<uint8_t>& codeStore() { return (ctl(tarvik::wire::kCtlTargetOptions) & 1) ? flash_[bank_] : prog_[bank_]; }
  std::vector<uint8_t>& execStore() { return (ctl(tarvik::wire::kCtlTargetOptions) & 1) ? flash_[pcBank_] : prog_[pcBank_]; }
  // A control register by its number: the 80xx ones in ctl8_, the 00xx ones in ctl0_.
  uint8_t& ctl(tarvik::wire::ControlRegister r) { return ((r & 0xFF00) == 0x8000 ? ctl8_ : ctl0_)[r & 0xFF]; }
  uint8_t ctl(tarvik::wire::ControlRegister r) const { return ((r & 0xFF00) == 0x8000 ? ctl8_ : ctl0_)[r & 0xFF]; }
  // A pass count kept complemented (0xFE: one pass, 0xFF: 256).
  uint32_t passCount(tarvik::wire::ControlRegister r) const { uint8_t k = uint8_t(ctl(r) ^ 0xFF); return k ? k : 256; }
  uint64_t timerCounter() const;
  void logFrame(const char* dir, const std::string& bytes);

  EngineOptions opt_;
  CoreMemory core_;
  Cpu cpu_;
  std::unique_ptr<Cpu4> cpu4_;
  bool kor4_ = false;
  bool lowPowerStep_ = false;  // a step that put the KOR4 core to sleep owes its status
  bool eidKor4_ = false;
  std::array<std::vector<uint8_t>, 4> prog_, flash_, attr_, flags_;
  std::map<uint8_t, std::vector<uint8_t>> scratch_;   // other memory spaces
  std::map<uint8_t, std::array<uint8_t, 256>> pages_; // other register pages
  std::array<uint8_t, 256> ctl8_{}, ctl0_{};          // control registers 80xx and 00xx
  int bank_ = 0;    // selected by command 15 (Cirro)
  int pcBank_ = 0;  // bank of the program counter (Cirro)
  Programmer programmer_;

  // Link.
  int baud_;
  Parse parse_ = Parse::Idle;
  std::vector<uint8_t> buf_;
  uint16_t need_ = 0;
  int64_t lastByte_ = 0;
  size_t resetMatch_ = 0;
  int burstZeros_ = 0;
  bool burstSeen_ = false;
  std::vector<Chunk> out_;
  std::function<void(const std::string&)> log_;

  // Run state.
  Mode mode_ = Mode::Halted;
  bool replyPending_ = false;  // a wait or trace run owes its status
  bool firstInstr_ = false;
  bool resetPending_ = false;
  uint32_t passLeft_ = 1;
  bool stepsCapped_ = false;  // the slice's budget counts steps (the history limits it)
  bool programWritten_ = false;  // a command wrote a program store (the history compares them)
  bool dataBreakArmed_ = false;
  uint8_t watchPage_ = 0;

  // Trace ring and run history.
  bool traceTriggered_ = false;
  uint32_t traceHits_ = 0, tracePost_ = 0;

  // Timer measurement.
  int timerRequests_ = 0;
  bool timerOpen_ = false;
  uint32_t timerT_ = 0, timerS_ = 0;
  uint64_t timerStart_ = 0;

  // Clock, supply, system files.
  uint32_t clockKHz_ = 10000;
  uint8_t vcc_ = 0;
  std::string eosFamily_ = "KOR8";
  unsigned eosVersion_ = 0, eidVersion_ = 0;
  bool eosOpen_ = false;
  std::vector<uint8_t> eosData_, eidData_, comData_;

  // The firmware loader: takes every frame while it is active.
  Loader loader_;

  std::unique_ptr<ExecCounters> counters_;
  WriteLog writeLog_;
  std::atomic<uint64_t> publishedCycles_{0};
  History history_{*this};
  std::mutex mutex_;
};

}  // namespace korsim
