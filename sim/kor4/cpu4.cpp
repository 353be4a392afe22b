// The KOR4 core: nibble registers in data memory, skip instructions and
// skip chains, table calls, the page rule of jps and the stack bank.
#include "sim/kor4/cpu4.h"

namespace korsim {

Cpu4::Cpu4(Core4 core, std::vector<uint8_t>* const* code, std::vector<uint32_t>* trace, uint16_t* tracePos)
    : core_(core), map_(kor4Map(core)), code_(code), trace_(trace), tracePos_(tracePos) {
  reset(0);
}

void Cpu4::reset(uint8_t resetSp) {
  power = Power::Run;
  c = ime = emb = erb = false;
  sp = resetSp;
  mb = rb = sb = ie = irq = 0;
  skip_ = false;
  chain_ = 0;
  updateBase();
}

void Cpu4::enterResetVector() {
  const uint8_t b0 = codeByte(0), b1 = codeByte(1);
  emb = b0 & 0x80;
  erb = b0 & 0x40;
  updateBase();
  setPc(uint16_t((b0 & 0x3F) << 8 | b1));
}

uint8_t Cpu4::psw() const {
  return uint8_t((c ? 0x80 : 0) | (erb ? 4 : 0) | (emb ? 2 : 0) | (ime ? 1 : 0));
}

void Cpu4::setPsw(uint8_t v) {
  c = v & 0x80;
  erb = v & 4;
  emb = v & 2;
  ime = v & 1;
  updateBase();
}

uint8_t Cpu4::readNibble(uint16_t a) const {
  a &= 0xFFF;
  switch (a) {
    case reg4::SP: return sp & 15;
    case reg4::SP + 1: return sp >> 4;
    case reg4::PSW: return psw() & 15;
    case reg4::PSW + 1: return psw() >> 4;
    case reg4::IMEB: return ime ? 8 : 0;
    case reg4::PCON: return power == Power::Stop ? 8 : power == Power::Idle ? 4 : 0;
    case reg4::MB: return mb;
    case reg4::RB: return rb;
    case reg4::SB: return sb;
    case reg4::IE: return ie & 15;
    case reg4::IE + 1: return ie >> 4;
    case reg4::IRQ: return irq & 15;
    case reg4::IRQ + 1: return irq >> 4;
    default: return ram[a];
  }
}

void Cpu4::writeNibble(uint16_t a, uint8_t v) {
  a &= 0xFFF;
  v &= 15;
  switch (a) {
    case reg4::SP: sp = uint8_t((sp & 0xF0) | v); break;
    case reg4::SP + 1: sp = uint8_t((sp & 0x0F) | v << 4); break;
    case reg4::PSW: setPsw(uint8_t((psw() & 0xF0) | v)); break;
    case reg4::PSW + 1: setPsw(uint8_t((psw() & 0x0F) | v << 4)); break;
    case reg4::IMEB: ime = v & 8; break;
    // A pending enabled request keeps the core awake (see exec).
    case reg4::PCON: power = (v & 8) ? Power::Stop : (v & 4) ? Power::Idle : Power::Run; break;
    case reg4::MB: mb = v; break;
    case reg4::RB: rb = v & 3; updateBase(); break;
    case reg4::SB: sb = v; break;
    case reg4::IE: ie = uint8_t((ie & 0xF0) | v); break;
    case reg4::IE + 1: ie = uint8_t((ie & 0x0F) | v << 4); break;
    case reg4::IRQ: irq = uint8_t((irq & 0xF0) | v); break;
    case reg4::IRQ + 1: irq = uint8_t((irq & 0x0F) | v << 4); break;
    default: ram[a] = v; break;
  }
}

// Return addresses go on the stack as four nibbles, lowest at the lowest address.
void Cpu4::pushPc(uint16_t a) {
  for (int s = 12; s >= 0; s -= 4) pushNib(uint8_t(a >> s));
}

uint16_t Cpu4::popPc() {
  uint16_t a = 0;
  for (int s = 0; s <= 12; s += 4) a = uint16_t(a | popNib() << s);
  return a;
}

uint16_t Cpu4::bitAddr(const Decoded4& d) const {
  switch (d.bm) {
    case BitMode::DA: return dataAddr(uint8_t(d.y));
    case BitMode::FB: return d.y;
    case BitMode::FCL: return uint16_t(d.y + (r(2) >> 2));  // bit number from L bits 0-1
    case BitMode::HDA: return uint16_t(mb << 8 | r(3) << 4 | d.y);
    default: return 0;
  }
}

bool Cpu4::wakeRequest() const {
  const uint8_t pending = uint8_t(ie & irq);
  return power == Power::Stop ? (pending & 1) != 0 : pending != 0;
}

// Lowest pending enabled level first: its request is cleared, PC and PSW
// are pushed, interrupts are disabled and the level's vent entry is entered.
bool Cpu4::interrupt() {
  const uint8_t pending = uint8_t(ie & irq);
  if (!ime || !pending) return false;
  int level = 0;
  while (!(pending & (1 << level))) ++level;
  at_ = pc;  // the pushes of an interrupt are written "at" the interrupted address
  irq = uint8_t(irq & ~(1 << level));
  pushPc(pc);
  const uint8_t p = psw();
  pushNib(p >> 4);
  pushNib(p & 15);
  ime = false;
  const uint16_t v = uint16_t(2 * (level + 1));
  const uint8_t b0 = codeByte(v), b1 = codeByte(uint16_t(v + 1));
  emb = b0 & 0x80;
  erb = b0 & 0x40;
  updateBase();
  pc = uint16_t((b0 & 0x3F) << 8 | b1);
  skip_ = false;
  chain_ = 0;
  cycles += 3;
  return true;
}

int Cpu4::step() { return counters_ ? exec<false, true>() : exec<false, false>(); }
int Cpu4::stepTraced() { return counters_ ? exec<true, true>() : exec<true, false>(); }

uint64_t Cpu4::run(uint64_t n) { return counters_ ? runLoop<true>(n) : runLoop<false>(n); }

template <bool Counted>
uint64_t Cpu4::runLoop(uint64_t n) {
  uint64_t i = 0;
  while (i < n && power == Power::Run) {
    exec<true, Counted>();
    ++i;
  }
  return i;
}

// The counted flow of one instruction that ran: skips taken, calls (a table
// call through ref too) and returns.
void Cpu4::countFlow(const Decoded4& d, uint16_t at) {
  ExecCounters& k = *counters_;
  if (skip_) ++k.at[at].taken;
  switch (d.op) {
    case Op4::Call: case Op4::Lcall: case Op4::Calls: k.call(at, pc, cycles); break;
    case Op4::Ref:
      if ((codeByte(d.y) & 0xC0) == 0x40) k.call(at, pc, cycles);
      break;
    case Op4::Ret: case Op4::Sret: case Op4::Iret: k.ret(cycles); break;
    default: break;
  }
}

template <bool Traced, bool Counted>
int Cpu4::exec() {
  nWrites = 0;
  if (power != Power::Run) {
    ++slept;
    if (!wakeRequest()) {
      ++cycles;
      return 1;
    }
    // Waking takes the step: into the interrupt's handler when one is taken.
    power = Power::Run;
    const uint16_t sleptAt = pc;
    if (interrupt()) {
      if constexpr (Counted) counters_->call(sleptAt, pc, cycles);
      return 3;
    }
    ++cycles;
    return 1;
  }
  const uint16_t at = pc;
  at_ = at;
  if constexpr (Traced) {
    (*trace_)[*tracePos_] = at;
    *tracePos_ = uint16_t((*tracePos_ + 1) & 0x7FFF);
  }
  const std::vector<uint8_t>& code = **code_;
  const Decoded4& d = map_.e[code[at] << 8 | code[uint16_t(at + 1)]];
  ++instructions;
  fetched += d.len;
  // A skipped instruction, or one that continues a chain of its kind, is
  // fetched and passed over: one cycle per byte.
  const uint8_t ch = d.chain;
  bool pass = skip_;
  if (ch && !pass) {
    if (ch == kChainAds) pass = (chain_ == kAfterAdc && c) || (chain_ == kAfterSbc && !c);
    else pass = ch == chain_;
  }
  int n;
  if (pass) [[unlikely]] {
    skip_ = false;
    chain_ = ch == kChainLoadA || ch == kChainLoadHL ? ch : 0;
    pc = uint16_t(at + d.len);
    n = d.len;
  } else {
    n = execDecoded(d, at, d.len == 3 ? code[uint16_t(at + 2)] : 0);
  }
  cycles += uint64_t(n);
  if constexpr (Counted) {
    ExecCounters& k = *counters_;
    // A passed-over instruction spent its cycles there but did not run.
    ExecCounters::Count& cn = k.at[at];
    cn.exec += !pass;
    cn.cycles += uint64_t(n);
    if (!pass && (skip_ || (d.op >= Op4::Call && d.op <= Op4::Ref))) countFlow(d, at);
  }
  if (ie & irq) [[unlikely]] {
    // A request that would wake the core keeps it from falling asleep.
    if (power != Power::Run && wakeRequest()) power = Power::Run;
    // Not between a skip and the instruction it passes over, nor inside a
    // chain: the return would run what the core was to pass over.
    if (ime && power == Power::Run && !skip_ && !chain_) {
      // An interrupt's entry counts as a call from the instruction it follows.
      if (interrupt() && Counted) counters_->call(at, pc, cycles);
    }
  }
  return n;
}

// One switch over the operations on purpose: split into functions it would cost the interpreter its speed.
int Cpu4::execDecoded(const Decoded4& d, uint16_t at, uint8_t b2) {
  const uint16_t next = uint16_t(at + d.len);
  pc = next;
  const uint8_t prevChain = chain_;
  chain_ = d.chain;
  // ads after adc/sbc: it ran (the chain rule did not pass it), and it does
  // not skip, so the decimal adjust pair never skips the next instruction.
  const bool adjust = d.chain == kChainAds && (prevChain == kAfterAdc || prevChain == kAfterSbc);
  const uint8_t x = d.x;
  const uint16_t y = d.y;
  auto A = [&]() { return r(0); };
  auto setA = [&](uint8_t v) { setR(0, v); };
  auto hl = [&]() { return dataAddr(pair(2)); };
  auto ea = [&]() { return pair(0); };
  auto setEA = [&](uint8_t v) { setPair(0, v); };
  auto memPair = [&](uint16_t a) { return uint8_t(rd(a) | rd(uint16_t((a + 1) & 0xFFF)) << 4); };
  auto setMemPair = [&](uint16_t a, uint8_t v) { wr(a, v & 15); wr(uint16_t((a + 1) & 0xFFF), v >> 4); };
  // L after ldi/ldd/xchi/xchd: skip when it wraps.
  auto stepL = [&](int delta) {
    const uint8_t l = uint8_t((r(2) + delta) & 15);
    setR(2, l);
    if (delta > 0 ? l == 0 : l == 15) skip_ = true;
  };
  // 4-bit and 8-bit additions: carry out of the top bit.
  auto add4 = [&](uint8_t a, uint8_t b, bool cin, bool& cout) {
    const int s = a + b + (cin ? 1 : 0);
    cout = s > 15;
    return uint8_t(s & 15);
  };
  auto add8 = [&](uint8_t a, uint8_t b, bool cin, bool& cout) {
    const int s = a + b + (cin ? 1 : 0);
    cout = s > 255;
    return uint8_t(s);
  };
  auto sub4 = [&](uint8_t a, uint8_t b, bool bin, bool& bout) {
    const int s = a - b - (bin ? 1 : 0);
    bout = s < 0;
    return uint8_t(s & 15);
  };
  auto sub8 = [&](uint8_t a, uint8_t b, bool bin, bool& bout) {
    const int s = a - b - (bin ? 1 : 0);
    bout = s < 0;
    return uint8_t(s);
  };
  bool k = false;
  switch (d.op) {
    case Op4::Illegal: case Op4::Nop: break;
    case Op4::Scf: c = true; break;
    case Op4::Rcf: c = false; break;
    case Op4::Ccf: c = !c; break;
    case Op4::Ei: ime = true; break;
    case Op4::Di: ime = false; break;
    case Op4::Idle: power = Power::Idle; break;
    case Op4::Stop: power = Power::Stop; break;
    case Op4::Smb: mb = x & 15; break;
    case Op4::Srb: rb = x & 3; updateBase(); break;
    case Op4::CpseRImm: skip_ = r(x) == (y & 15); break;
    case Op4::CpseHLImm: skip_ = rd(hl()) == (y & 15); break;
    case Op4::CpseAR: skip_ = A() == r(x); break;
    case Op4::CpseAHL: skip_ = A() == rd(hl()); break;
    case Op4::CpseEAHL: skip_ = ea() == memPair(hl()); break;
    case Op4::CpseEARR: skip_ = ea() == pair(x); break;
    case Op4::Jp: pc = uint16_t(y | b2); break;
    case Op4::Ljp: pc = uint16_t(y | b2); break;
    // The page of jps is that of the next instruction, so a jps in the last
    // two bytes of a page reaches into the following one.
    case Op4::Jps: pc = uint16_t((next & 0x7000) | (y & 0x0FFF)); break;
    case Op4::JrRel: pc = uint16_t(next + int16_t(y)); break;
    case Op4::JrWX: pc = uint16_t((next & 0xFF00) | pair(4)); break;
    case Op4::JrEA: pc = uint16_t((next & 0xFF00) | pair(0)); break;
    case Op4::Call: case Op4::Lcall: pushPc(next); pc = uint16_t(y | b2); break;
    case Op4::Calls: pushPc(next); pc = uint16_t(y & 0x7FF); break;
    case Op4::Ret: pc = popPc(); break;
    case Op4::Sret: pc = popPc(); skip_ = true; break;
    case Op4::Iret: {
      const uint8_t lo = popNib(), hi = popNib();
      setPsw(uint8_t(hi << 4 | lo));
      pc = popPc();
      break;
    }
    case Op4::Ref: execRef(y, next); break;
    case Op4::XchADA: { const uint16_t a = dataAddr(uint8_t(y)); const uint8_t t = rd(a); wr(a, A()); setA(t); break; }
    case Op4::XchAR: { const uint8_t t = r(x); setR(x, A()); setA(t); break; }
    case Op4::XchARR: { const uint16_t a = dataAddr(pair(x)); const uint8_t t = rd(a); wr(a, A()); setA(t); break; }
    case Op4::XchEADA: { const uint16_t a = dataAddr(uint8_t(y)); const uint8_t t = memPair(a); setMemPair(a, ea()); setEA(t); break; }
    case Op4::XchEARR: { const uint8_t t = pair(x); setPair(x, ea()); setEA(t); break; }
    case Op4::XchEAHL: { const uint16_t a = hl(); const uint8_t t = memPair(a); setMemPair(a, ea()); setEA(t); break; }
    case Op4::Xchi: case Op4::Xchd: {
      const uint16_t a = hl();
      const uint8_t t = rd(a);
      wr(a, A());
      setA(t);
      stepL(d.op == Op4::Xchi ? 1 : -1);
      break;
    }
    case Op4::LdAImm: setA(uint8_t(y & 15)); break;
    case Op4::LdARR: setA(rd(dataAddr(pair(x)))); break;
    case Op4::LdADA: setA(rd(dataAddr(uint8_t(y)))); break;
    case Op4::LdAR: setA(r(x)); break;
    case Op4::LdRImm: setR(x, uint8_t(y & 15)); break;
    case Op4::LdRRImm: setPair(x, uint8_t(y)); break;
    case Op4::LdDAA: wr(dataAddr(uint8_t(y)), A()); break;
    case Op4::LdRA: setR(x, A()); break;
    case Op4::LdEAHL: setEA(memPair(hl())); break;
    case Op4::LdEADA: setEA(memPair(dataAddr(uint8_t(y)))); break;
    case Op4::LdEARR: setEA(pair(x)); break;
    case Op4::LdHLA: wr(hl(), A()); break;
    case Op4::LdDAEA: setMemPair(dataAddr(uint8_t(y)), ea()); break;
    case Op4::LdRREA: setPair(x, ea()); break;
    case Op4::LdHLEA: setMemPair(hl(), ea()); break;
    case Op4::Ldi: case Op4::Ldd:
      setA(rd(hl()));
      stepL(d.op == Op4::Ldi ? 1 : -1);
      break;
    // Program bytes of the page of the next instruction.
    case Op4::LdcWX: setEA(codeByte(uint16_t((next & 0xFF00) | pair(4)))); break;
    case Op4::LdcEA: setEA(codeByte(uint16_t((next & 0xFF00) | pair(0)))); break;
    case Op4::Rrc: {
      const uint8_t a = A();
      setA(uint8_t((a >> 1) | (c ? 8 : 0)));
      c = a & 1;
      break;
    }
    case Op4::PushRR: { const uint8_t v = pair(x); pushNib(v >> 4); pushNib(v & 15); break; }
    case Op4::PopRR: { const uint8_t lo = popNib(), hi = popNib(); setPair(x, uint8_t(hi << 4 | lo)); break; }
    case Op4::PushSB: pushNib(0); pushNib(sb); break;
    case Op4::PopSB: { const uint8_t lo = popNib(); popNib(); sb = lo; break; }
    case Op4::AndImm: setA(A() & y); break;
    case Op4::AndHL: setA(A() & rd(hl())); break;
    case Op4::AndEARR: setEA(ea() & pair(x)); break;
    case Op4::AndRREA: setPair(x, pair(x) & ea()); break;
    case Op4::OrImm: setA(uint8_t(A() | y)); break;
    case Op4::OrHL: setA(A() | rd(hl())); break;
    case Op4::OrEARR: setEA(ea() | pair(x)); break;
    case Op4::OrRREA: setPair(x, pair(x) | ea()); break;
    case Op4::XorImm: setA(uint8_t(A() ^ y)); break;
    case Op4::XorHL: setA(A() ^ rd(hl())); break;
    case Op4::XorEARR: setEA(ea() ^ pair(x)); break;
    case Op4::XorRREA: setPair(x, pair(x) ^ ea()); break;
    case Op4::Com: setA(uint8_t(~A())); break;
    case Op4::AdcHL: setA(add4(A(), rd(hl()), c, c)); break;
    case Op4::AdcEARR: setEA(add8(ea(), pair(x), c, c)); break;
    case Op4::AdcRREA: setPair(x, add8(pair(x), ea(), c, c)); break;
    case Op4::AdsImm: setA(add4(A(), uint8_t(y), false, k)); skip_ = k && !adjust; break;
    case Op4::AdsHL: setA(add4(A(), rd(hl()), false, k)); skip_ = k && !adjust; break;
    case Op4::AdsEAImm: setEA(add8(ea(), uint8_t(y), false, k)); skip_ = k; break;
    case Op4::AdsEARR: setEA(add8(ea(), pair(x), false, k)); skip_ = k; break;
    case Op4::AdsRREA: setPair(x, add8(pair(x), ea(), false, k)); skip_ = k; break;
    case Op4::SbcHL: setA(sub4(A(), rd(hl()), c, c)); break;
    case Op4::SbcEARR: setEA(sub8(ea(), pair(x), c, c)); break;
    case Op4::SbcRREA: setPair(x, sub8(pair(x), ea(), c, c)); break;
    case Op4::SbsHL: setA(sub4(A(), rd(hl()), false, k)); skip_ = k; break;
    case Op4::SbsEARR: setEA(sub8(ea(), pair(x), false, k)); skip_ = k; break;
    case Op4::SbsRREA: setPair(x, sub8(pair(x), ea(), false, k)); skip_ = k; break;
    case Op4::DecsR: { const uint8_t v = uint8_t((r(x) - 1) & 15); setR(x, v); skip_ = v == 15; break; }
    case Op4::DecsRR: { const uint8_t v = uint8_t(pair(x) - 1); setPair(x, v); skip_ = v == 0xFF; break; }
    case Op4::IncsR: { const uint8_t v = uint8_t((r(x) + 1) & 15); setR(x, v); skip_ = v == 0; break; }
    case Op4::IncsDA: {
      const uint16_t a = dataAddr(uint8_t(y));
      const uint8_t v = uint8_t((rd(a) + 1) & 15);
      wr(a, v);
      skip_ = v == 0;
      break;
    }
    case Op4::IncsHL: { const uint16_t a = hl(); const uint8_t v = uint8_t((rd(a) + 1) & 15); wr(a, v); skip_ = v == 0; break; }
    case Op4::IncsRR: { const uint8_t v = uint8_t(pair(x) + 1); setPair(x, v); skip_ = v == 0; break; }
    case Op4::BtstC: skip_ = c; break;
    default: {
      // Bit instructions: the bit number is in x, except FC.@L (L bits 0-1).
      const uint16_t a = bitAddr(d);
      const uint8_t bit = uint8_t(1 << (d.bm == BitMode::FCL ? (r(2) & 3) : (x & 3)));
      const uint8_t v = rd(a);
      const bool set = v & bit;
      switch (d.op) {
        case Op4::Btst: skip_ = set; break;
        case Op4::Btsf: skip_ = !set; break;
        case Op4::Btstz: skip_ = set; if (set) wr(a, v & ~bit); break;
        case Op4::Bits: wr(a, v | bit); break;
        case Op4::Bitr: wr(a, v & ~bit); break;
        case Op4::Band: c = c && set; break;
        case Op4::Bor: c = c || set; break;
        case Op4::Bxor: c = c != set; break;
        case Op4::LdbToC: c = set; break;
        case Op4::LdbToMem: wr(a, c ? (v | bit) : (v & ~bit)); break;
        default: break;
      }
      break;
    }
  }
  return d.cycles;
}

template int Cpu4::exec<true, true>();
template int Cpu4::exec<true, false>();
template int Cpu4::exec<false, true>();
template int Cpu4::exec<false, false>();

// Table entry at 20-7F: tjp (bits 7-6 00) jumps, tcall (01) calls, anything
// else is a two-byte instruction run in place.
void Cpu4::execRef(uint16_t table, uint16_t next) {
  const uint8_t t0 = codeByte(table), t1 = codeByte(uint16_t(table + 1));
  const uint16_t target = uint16_t((t0 & 0x3F) << 8 | t1);
  if ((t0 & 0xC0) == 0x00) {
    pc = target;
  } else if ((t0 & 0xC0) == 0x40) {
    pushPc(next);
    pc = target;
  } else {
    // Placed so that its next instruction is the one after ref.
    const Decoded4& e = map_.e[t0 << 8 | t1];
    if (e.len == 2 && e.op != Op4::Ref) execDecoded(e, uint16_t(next - 2), 0);
  }
}

}  // namespace korsim

namespace korsim {

int kor4ReadSegment(uint8_t p) {
  if (p == 1 || p == 8) return 0;
  if (p == 2 || p == 7) return 1;
  if (p == 3 || p == 4) return 15;
  if (p == 5 || p == 9) return 2;
  if (p == 6) return 3;
  if (p >= 10 && p <= 21) return p - 7;
  if (p >= 22 && p <= 32) return p - 18;
  return -1;
}

int kor4WriteSegment(uint8_t p) {
  if (p == 5 || p == 6 || p == 12) return 0;
  if (p == 7 || p == 8) return 15;
  if (p == 9) return 2;
  if (p == 10) return 3;
  if (p == 11) return 1;
  if (p >= 13 && p <= 25) return p - 11;
  if (p >= 26 && p <= 36) return p - 22;
  return -1;
}

bool kor4NibbleWritePage(uint8_t p) { return p == 8 || (p >= 11 && p <= 14) || (p >= 26 && p <= 36); }

}  // namespace korsim
