// Instruction-level model of the KOR4 cores (57 and 56) as the simulated
// emulator runs them. Semantics and cycle counts are written down in
// sim/README.md ("The KOR4 core"); the opcode map is built by packing every
// form of the assemblers' KOR4 table (map4.cpp), so the simulator and
// kasm57/kasm56 cannot disagree about which byte means what.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sim/counters.h"
#include "sim/write_log.h"

namespace korsim {

// Nibble addresses of the system registers in the register area (bank F).
namespace reg4 {
constexpr uint16_t SP = 0xF80;    // F80 low nibble, F81 high nibble
constexpr uint16_t PSW = 0xFB0;   // FB0: IME 1, EMB 2, ERB 4; FB1: C 8
constexpr uint16_t IMEB = 0xFB2;  // bit 3: IME (ei / di set and clear it)
constexpr uint16_t PCON = 0xFB3;  // bit 2: idle, bit 3: stop (reads 0 while running)
constexpr uint16_t MB = 0xFB4;    // memory bank (smb)
constexpr uint16_t RB = 0xFB5;    // register bank (srb), 0-3
constexpr uint16_t SB = 0xFB6;    // stack bank
constexpr uint16_t IE = 0xFB8;   // interrupt enables, levels 1-4 (FB8) and 5-8 (FB9)
constexpr uint16_t IRQ = 0xFBA;  // interrupt requests, levels 1-4 (FBA) and 5-8 (FBB)
}  // namespace reg4

enum class Core4 : uint8_t { K57 = 0, K56 = 1 };

// Operation classes of the KOR4 opcode map.
enum class Op4 : uint8_t {
  Illegal,  // no instruction: a one-byte no-operation
  Nop, Scf, Rcf, Ccf, Ei, Di, Idle, Stop, Smb, Srb,
  CpseRImm, CpseHLImm, CpseAR, CpseAHL, CpseEAHL, CpseEARR,
  Jp, Jps, JrRel, JrWX, JrEA, Ljp, Call, Calls, Lcall, Ret, Iret, Sret, Ref,
  XchADA, XchAR, XchARR, XchEADA, XchEARR, XchEAHL, Xchi, Xchd,
  LdAImm, LdARR, LdADA, LdAR, LdRImm, LdRRImm, LdDAA, LdRA, LdEAHL, LdEADA, LdEARR,
  LdHLA, LdDAEA, LdRREA, LdHLEA, Ldi, Ldd, LdcWX, LdcEA, Rrc,
  PushRR, PushSB, PopRR, PopSB,
  AndImm, AndHL, AndEARR, AndRREA, OrImm, OrHL, OrEARR, OrRREA, XorImm, XorHL, XorEARR, XorRREA,
  Com, AdcHL, AdcEARR, AdcRREA, AdsImm, AdsEAImm, AdsHL, AdsEARR, AdsRREA,
  SbcHL, SbcEARR, SbcRREA, SbsHL, SbsEARR, SbsRREA,
  DecsR, DecsRR, IncsR, IncsDA, IncsHL, IncsRR,
  BtstC, Btst, Btsf, Btstz, Bits, Bitr, Band, Bor, Bxor, LdbToMem, LdbToC,
};

// Bit operand addressing of the bit instructions.
enum class BitMode : uint8_t { None, DA, FB, FCL, HDA };

// One decoded pair of bytes: the operation, its length and cycles, and the
// operand values the assembler packed into the bytes.
struct Decoded4 {
  Op4 op = Op4::Illegal;
  uint8_t len = 1;
  uint8_t cycles = 1;
  uint8_t x = 0;      // register / pair number, n, 4-bit immediate, bit number
  uint16_t y = 0;     // data address, 8-bit immediate, program address (high part for 3 bytes)
  BitMode bm = BitMode::None;
  uint8_t chain = 0;  // skip-chain family of the instruction (see kChain*)
};

constexpr uint8_t kChainLoadA = 1;   // ld A,#imm4 and ld EA,#imm8
constexpr uint8_t kChainLoadHL = 2;  // ld HL,#imm8
constexpr uint8_t kChainAds = 3;     // ads A,... (decimal adjust after adc/sbc)
constexpr uint8_t kAfterAdc = 4, kAfterSbc = 5;

// The opcode map: entry [byte 0 << 8 | byte 1]; one-byte instructions fill
// all 256 entries of their first byte.
struct OpMap4 {
  std::vector<Decoded4> e = std::vector<Decoded4>(0x10000);
  bool ok = false;
};

const OpMap4& kor4Map(Core4 core);

class Cpu4 {
 public:
  enum class Power : uint8_t { Run, Idle, Stop };

  // `*code` is the 64 K program store the core fetches from (the owner may
  // point it elsewhere between instructions); `trace`/`tracePos` the trace
  // ring the core records into (the emulator shares it with the KOR8 core).
  Cpu4(Core4 core, std::vector<uint8_t>* const* code, std::vector<uint32_t>* trace, uint16_t* tracePos);

  // Register state after reset (SP = `resetSp`); the program counter comes
  // from resetVector().
  void reset(uint8_t resetSp);
  // Enters vent0 at 0000: EMB and ERB from its two flag bits, PC from its address.
  void enterResetVector();

  // One instruction (a skipped one counts), or one sleeping cycle.
  int step();
  // The same, recording the instruction's address in the trace ring first.
  int stepTraced();
  // Runs up to n traced instructions; stops early when the core falls asleep.
  uint64_t run(uint64_t n);

  // Sets the program counter from outside: a pending skip or chain is dropped.
  void setPc(uint16_t a) { pc = a; skip_ = false; chain_ = 0; }
  bool skipPending() const { return skip_; }

  // Nibble memory as the debugger sees it (system registers included).
  uint8_t readNibble(uint16_t a) const;
  void writeNibble(uint16_t a, uint8_t v);
  // Registers of the current bank, pairs (EA 0, HL 2, WX 4, YZ 6, WL 7).
  uint8_t r(int n) const { return ram[(regBase_ + n) & 0xFFF]; }
  void setR(int n, uint8_t v) { ram[(regBase_ + n) & 0xFFF] = uint8_t(v & 15); }
  uint8_t pair(int p) const {
    if (p == 7) return uint8_t(r(5) << 4 | r(2));  // WL: W high, L low
    return uint8_t(r(p + 1) << 4 | r(p));
  }
  void setPair(int p, uint8_t v) {
    if (p == 7) {
      setR(5, v >> 4);
      setR(2, v & 15);
      return;
    }
    setR(p, v & 15);
    setR(p + 1, v >> 4);
  }
  uint8_t psw() const;
  void setPsw(uint8_t v);

  Core4 core() const { return core_; }

  uint16_t pc = 0;
  Power power = Power::Run;
  uint64_t cycles = 0, instructions = 0, fetched = 0;
  bool c = false, ime = false, emb = false, erb = false;
  uint8_t sp = 0, mb = 0, rb = 0, sb = 0, ie = 0, irq = 0;
  std::array<uint8_t, 0x1000> ram{};  // nibbles, one per byte (0-15)
  // Steps taken asleep (no instruction ran): with `instructions`, every step.
  uint64_t slept = 0;

  // The core's state outside nibble memory, for saving and restoring it.
  struct State {
    uint16_t pc = 0;
    Power power = Power::Run;
    uint64_t cycles = 0, instructions = 0, fetched = 0, slept = 0;
    bool c = false, ime = false, emb = false, erb = false;
    uint8_t sp = 0, mb = 0, rb = 0, sb = 0, ie = 0, irq = 0;
    bool skip = false;
    uint8_t chain = 0;
    uint16_t at = 0;
  };
  State state() const {
    return {pc, power, cycles, instructions, fetched, slept, c, ime, emb, erb, sp, mb, rb, sb, ie, irq, skip_, chain_, at_};
  }
  void setState(const State& s) {
    pc = s.pc, power = s.power, cycles = s.cycles, instructions = s.instructions, fetched = s.fetched;
    slept = s.slept, c = s.c, ime = s.ime, emb = s.emb, erb = s.erb;
    sp = s.sp, mb = s.mb, rb = s.rb, sb = s.sb, ie = s.ie, irq = s.irq;
    skip_ = s.skip, chain_ = s.chain, at_ = s.at;
    updateBase();
  }

  // Write watch for the data break.
  bool watchWrites = false;
  struct Write { uint16_t addr; uint8_t val; };
  std::array<Write, 4> writes{};
  int nWrites = 0;

  // Coverage and profile counts, kept while set (null: none, at full speed).
  void setCounters(ExecCounters* k) { counters_ = k; }
  ExecCounters* counters() const { return counters_; }

  // The log of writes to followed cells (null: nothing followed); set between instructions.
  void setWriteLog(WriteLog* log) {
    log_ = log && log->active() ? log : nullptr;
    logNibbles_ = log_ ? log_->nibbleTable() : nullptr;
  }
  // Address of the instruction running now (or of the last one run).
  uint32_t instructionAt() const { return at_; }

 private:
  template <bool Traced, bool Counted>
  int exec();
  template <bool Counted>
  uint64_t runLoop(uint64_t n);
  void countFlow(const Decoded4& d, uint16_t at);
  [[gnu::always_inline]] inline int execDecoded(const Decoded4& d, uint16_t at, uint8_t b2);
  [[gnu::noinline]] void execRef(uint16_t table, uint16_t next);
  bool interrupt();
  bool wakeRequest() const;
  void updateBase() { regBase_ = erb ? uint16_t((rb & 3) << 3) : 0; }
  uint16_t dataAddr(uint8_t d) const {
    return emb ? uint16_t(mb << 8 | d) : d < 0x80 ? d : uint16_t(0xF00 | d);
  }
  uint8_t rd(uint16_t a) const { return a >= 0xF80 ? readNibble(a) : ram[a]; }
  void wr(uint16_t a, uint8_t v) {
    v &= 15;
    if (a >= 0xF80) writeNibble(a, v);
    else ram[a] = v;
    if (watchWrites && nWrites < 4) writes[nWrites++] = {a, v};
    if (logNibbles_) [[unlikely]] {
      if (const uint16_t c = logNibbles_[a & 0xFFF]) log_->noteWrite(c, v, cycles, at_);
    }
  }
  uint16_t stackAddr(uint8_t s) const { return uint16_t((sb & 15) << 8 | s); }
  void pushNib(uint8_t v) { --sp; wr(stackAddr(sp), v); }
  uint8_t popNib() { return rd(stackAddr(sp++)); }
  void pushPc(uint16_t a);
  uint16_t popPc();
  uint16_t bitAddr(const Decoded4& d) const;
  uint8_t codeByte(uint16_t a) const { return (**code_)[a]; }

  Core4 core_;
  const OpMap4& map_;
  std::vector<uint8_t>* const* code_;
  std::vector<uint32_t>* trace_;
  uint16_t* tracePos_;
  uint16_t regBase_ = 0;
  bool skip_ = false;
  uint8_t chain_ = 0;
  ExecCounters* counters_ = nullptr;
  WriteLog* log_ = nullptr;
  const uint16_t* logNibbles_ = nullptr;
  uint16_t at_ = 0;  // address of the instruction running
};

}  // namespace korsim

namespace korsim {

// Register pages of the debugger's register commands on a KOR4 target: the
// page names a bank of the nibble memory (its segment code); -1 for none.
int kor4ReadSegment(uint8_t page);
int kor4WriteSegment(uint8_t page);
// Nibble pages carry one nibble; the others a byte (two nibbles, low first).
bool kor4NibbleWritePage(uint8_t page);

}  // namespace korsim
