// Instruction-level model of the KOR8 core as the simulated emulator runs it.
// Semantics and cycle counts are documented in sim/README.md; the encoding is
// taken from the assembler's instruction table (see dispatch.cpp), so the
// simulator and kasm88 cannot disagree about which byte means what.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/counters.h"
#include "sim/write_log.h"

namespace korsim {

// Register addresses of the core's system registers.
namespace reg {
constexpr uint8_t FLAGS = 0xD5;
constexpr uint8_t RP0 = 0xD6;
constexpr uint8_t RP1 = 0xD7;
constexpr uint8_t SPH = 0xD8;
constexpr uint8_t SPL = 0xD9;
constexpr uint8_t IPH = 0xDA;  // instruction pointer of enter/exit/next
constexpr uint8_t IPL = 0xDB;
constexpr uint8_t IRQ = 0xDC;
constexpr uint8_t IMR = 0xDD;
constexpr uint8_t SYM = 0xDE;  // bit 0: interrupts enabled
constexpr uint8_t EMT = 0xFE;  // bit 1: 16-bit stack in data memory
}  // namespace reg

// FLAGS bits.
namespace flag {
constexpr uint8_t C = 0x80, Z = 0x40, S = 0x20, V = 0x10, D = 0x08, H = 0x04, BANK = 0x01;
}

// Operation classes the dispatcher maps every opcode to.
enum class Op : uint8_t {
  Illegal,
  Add, Adc, Sub, Sbc, Or, And, Tcm, Tm, Cp, Xor,
  Clr, Com, Da, Dec, Inc, Rl, Rlc, Rr, Rrc, Sra, Swap, Pop, Push, Decw, Incw,
  Band, Bor, Bxor, Ldb, Bcp, Bitc, Bitr, Bits, Btjrf, Btjrt,
  Jp, Jr, Djnz, Cpije, Cpijne, Call, Ret, Iret,
  Ld, Ldc, Lde, Ldcd, Lded, Ldci, Ldei, Ldcpd, Ldepd, Ldcpi, Ldepi,
  Ldw, Mult, Div, Pushud, Pushui, Popud, Popui, Srp, Srp0, Srp1,
  Ccf, Rcf, Scf, Di, Ei, Enter, Exit, Next, Nop, Sb0, Sb1, Idle, Stop, Wfi,
};

// One decoded opcode: the operation, the encoding kind that places its
// operand fields, the instruction length and the form's opcode byte.
struct OpInfo {
  Op op = Op::Illegal;
  uint8_t kind = 1;
  uint8_t len = 1;
  uint8_t form = 0;    // opcode of the matched form (low nibble only for nibble forms)
  uint8_t cycles = 4;  // base cycle count
};

// Opcode map: entry [opcode][low two bits of the byte after the opcode]. The
// second index separates forms that share an opcode (bitr/bits, btjrf/btjrt
// and ldc/lde by bit 0; srp/srp0/srp1 by bits 0 and 1).
struct DispatchTable {
  std::array<std::array<OpInfo, 4>, 256> e{};
  // Opcodes whose forms differ by the next byte; the others use e[op][0]
  // without waiting for that byte.
  std::array<bool, 256> split{};
  bool ok = false;
};

// The opcode map built from the assembler's KOR8 table (full or reduced set).
const DispatchTable& kor8Dispatch(bool reduced = false);
// Operation class of a mnemonic name (Op::Illegal when unknown).
Op opOfMnemonic(std::string_view name);

// Address spaces the core writes, as the data-break comparator sees them.
enum class Seg : uint8_t { Regs = 0, Regs1 = 1, Data = 2 };

struct CoreMemory {
  std::vector<uint8_t>* code = nullptr;  // 64 K of program memory the core fetches from
  std::array<uint8_t, 256> regs{};       // register file, bank 0
  std::array<uint8_t, 256> regs1{};      // E0-FF of bank 1 (and page 1 for the debugger)
  std::vector<uint8_t> data = std::vector<uint8_t>(0x10000, 0);  // data memory (lde)
};

class Cpu {
 public:
  enum class Power : uint8_t { Run, Idle, Stop, Wfi };

  explicit Cpu(CoreMemory& mem, bool reduced = false);

  // Register state after reset; the program counter is set by the caller.
  void resetRegisters();
  // Reset vector: big-endian word at 0000, 0100 when that word is FFFF.
  uint16_t resetVector() const;

  // Executes one instruction (or one sleeping cycle) and returns its cycles.
  int step();
  // The same, recording the instruction's address in the trace ring first.
  int stepTraced();
  // Runs up to n traced instructions; stops early when the core falls asleep.
  // Returns the instructions executed.
  uint64_t run(uint64_t n);

  // Register access as the instructions see it (working registers through
  // the register pointers, E0-FF through the bank bit).
  uint8_t readReg(uint8_t field) const { return *cref(field); }
  void writeReg(uint8_t field, uint8_t v) { wr(phys(field), v); }
  uint8_t& workReg(int n) { return mem_.regs[workAddr(n)]; }

  uint16_t pc = 0;
  Power power = Power::Run;
  uint64_t cycles = 0, instructions = 0, fetched = 0;
  // Steps taken asleep (they run no instruction): with `instructions`, every
  // step the core took, which is how the engine's history counts time.
  uint64_t slept = 0;
  // Set by a store into program memory (ldc); whoever keeps copies of the
  // program clears it once it has looked.
  bool codeWritten = false;

  // The core's state outside the memories, for saving and restoring it.
  struct State {
    uint16_t pc = 0;
    Power power = Power::Run;
    uint64_t cycles = 0, instructions = 0, fetched = 0, slept = 0;
    uint16_t tracePos = 0;
    uint32_t traceHigh = 0;
    uint16_t at = 0;
  };
  State state() const { return {pc, power, cycles, instructions, fetched, slept, tracePos, traceHigh, at_}; }
  void setState(const State& s) {
    pc = s.pc, power = s.power, cycles = s.cycles, instructions = s.instructions, fetched = s.fetched;
    slept = s.slept, tracePos = s.tracePos, traceHigh = s.traceHigh, at_ = s.at;
  }

  // The stack pointer (SPH:SPL when the extended mode is on).
  uint16_t sp() const;

  // Trace ring: the address of every traced instruction (with traceHigh,
  // the bank, above bit 15), and the index of the next entry.
  std::vector<uint32_t> trace = std::vector<uint32_t>(0x8000, 0xFFFF);
  uint16_t tracePos = 0;
  uint32_t traceHigh = 0;

  // Write watch for the data break: filled during step() when enabled.
  bool watchWrites = false;
  struct Write { Seg seg; uint16_t addr; uint8_t val; };
  std::array<Write, 4> writes{};
  int nWrites = 0;

  // Coverage and profile counts, kept while set (null: none, at full speed).
  void setCounters(ExecCounters* k) {
    counters_ = k;
    countAt_ = k ? k->at.data() : nullptr;
  }
  ExecCounters* counters() const { return counters_; }

  CoreMemory& mem() { return mem_; }
  bool reduced() const { return reduced_; }

  // The log of writes to followed cells (null: nothing followed). Set between
  // instructions; the tables are the log's, read on every write.
  void setWriteLog(WriteLog* log) {
    log_ = log && log->active() ? log : nullptr;
    logRegs_ = log_ ? log_->regTable() : nullptr;
    logData_ = log_ ? log_->dataTable() : nullptr;
  }
  // Address of the instruction running now (or of the last one run).
  uint32_t instructionAt() const { return traceHigh | at_; }

 private:
  uint8_t workAddr(int n) const {
    return n < 8 ? uint8_t(mem_.regs[reg::RP0] + n) : uint8_t(mem_.regs[reg::RP1] + (n - 8));
  }
  // Register field (8 bits): C0-CF are working registers, E0-FF follow the bank bit.
  uint8_t* ref(uint8_t field) { return slot(phys(field)); }
  const uint8_t* cref(uint8_t field) const { return const_cast<Cpu*>(this)->ref(field); }
  struct PhysReg { uint8_t addr; bool bank1; };
  PhysReg phys(uint8_t field) const {
    if ((field & 0xF0) == 0xC0) return {workAddr(field & 0x0F), false};
    return {field, field >= 0xE0 && (mem_.regs[reg::FLAGS] & flag::BANK)};
  }
  uint8_t* slot(PhysReg p) { return p.bank1 ? &mem_.regs1[p.addr] : &mem_.regs[p.addr]; }
  uint8_t rd(PhysReg p) { return *slot(p); }
  void wr(PhysReg p, uint8_t v) {
    *slot(p) = v;
    if (watchWrites && nWrites < 4) writes[nWrites++] = {p.bank1 ? Seg::Regs1 : Seg::Regs, p.addr, v};
    if (logRegs_) [[unlikely]] logReg(p, v);
  }
  [[gnu::noinline]] void logReg(PhysReg p, uint8_t v) {
    if (const uint16_t c = logRegs_[(p.bank1 ? 256 : 0) + p.addr]) log_->noteWrite(c, v, cycles, instructionAt());
  }
  uint8_t rw(int n) { return mem_.regs[workAddr(n)]; }
  void ww(int n, uint8_t v) { wr({workAddr(n), false}, v); }
  uint8_t code(uint16_t a) const { return (*mem_.code)[a]; }
  uint8_t dataRd(uint16_t a) const { return mem_.data[a]; }
  void dataWr(uint16_t a, uint8_t v) {
    mem_.data[a] = v;
    if (watchWrites && nWrites < 4) writes[nWrites++] = {Seg::Data, a, v};
    if (logData_) [[unlikely]] {
      if (const uint16_t c = logData_[a]) log_->noteWrite(c, v, cycles, instructionAt());
    }
  }
  uint8_t& F() { return mem_.regs[reg::FLAGS]; }
  void setZS(uint8_t r) {
    F() = uint8_t((F() & ~(flag::Z | flag::S)) | (r == 0 ? flag::Z : 0) | (r & 0x80 ? flag::S : 0));
  }
  bool cond(int cc);
  void setSp(uint16_t v);
  void push8(uint8_t v);
  uint8_t pop8();
  void push16(uint16_t v) { push8(uint8_t(v)); push8(uint8_t(v >> 8)); }
  uint16_t pop16() { uint16_t h = pop8(); return uint16_t(h << 8 | pop8()); }
  uint8_t alu(Op op, uint8_t a, uint8_t b);
  uint8_t unary(Op op, uint8_t a);
  uint16_t rdPair(PhysReg p);
  void wrPair(PhysReg p, uint16_t v);
  bool interrupt();
  template <bool Traced, bool Counted>
  int exec();
  template <bool Counted>
  uint64_t runLoop(uint64_t n);

  CoreMemory& mem_;
  const DispatchTable& table_;
  bool reduced_;
  ExecCounters* counters_ = nullptr;
  ExecCounters::Count* countAt_ = nullptr;  // counters_->at, one load nearer
  WriteLog* log_ = nullptr;
  const uint16_t* logRegs_ = nullptr;
  const uint16_t* logData_ = nullptr;
  uint16_t at_ = 0;  // address of the instruction running
};

// Decodes the clock word of the 12 frame into kHz (0 when it makes no sense).
uint32_t clockWordToKHz(uint32_t w);

}  // namespace korsim
