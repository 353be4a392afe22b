/*
 * Interprets KOR8 instructions over a CoreMemory: registers live in mem_.regs, the program in
 * mem_.code, and data memory is reached through dataRd and dataWr. Each exec call decodes one
 * instruction through the dispatch table and advances pc past it before running it. It then
 * applies the effect in one switch, adds the cycles and takes a pending interrupt. step,
 * stepTraced and run pick an exec instantiation by whether the address trace is kept and whether
 * counters_ is set, so an unprofiled core runs no counting code. alu and unary hold the flag
 * arithmetic shared by many opcodes.
 */
#include "sim/cpu.h"

namespace korsim {

// The dispatch table depends on reduced, so a core's instruction set is fixed when it is
// constructed.
Cpu::Cpu(CoreMemory& mem, bool reduced) : mem_(mem), table_(kor8Dispatch(reduced)), reduced_(reduced) {
  resetRegisters();
}

void Cpu::resetRegisters() {
  mem_.regs[reg::FLAGS] = 0;
  // RP0 and RP1 point the two working-register windows at C0 and C8. The 8-bit stack starts at C0
  // and is pre-decremented, so the first push lands at BF.
  mem_.regs[reg::RP0] = 0xC0;
  mem_.regs[reg::RP1] = 0xC8;
  mem_.regs[reg::SPH] = 0;
  mem_.regs[reg::SPL] = 0xC0;
  mem_.regs[reg::IPH] = 0;
  mem_.regs[reg::IPL] = 0;
  mem_.regs[reg::IRQ] = 0;
  mem_.regs[reg::IMR] = 0;
  mem_.regs[reg::SYM] = 0;
  mem_.regs[reg::EMT] = 0;
  // Power returns to Run, so a reset also wakes a sleeping or stopped core.
  power = Power::Run;
}

uint16_t Cpu::resetVector() const {
  // Reads the big-endian word at 0, so bytes 12 34 give 1234. An erased word, FFFF, falls back to
  // 0100.
  uint16_t v = uint16_t(code(0) << 8 | code(1));
  return v == 0xFFFF ? 0x0100 : v;
}

bool Cpu::cond(int cc) {
  const uint8_t f = F();
  const bool c = f & flag::C, z = f & flag::Z, s = f & flag::S, v = f & flag::V;
  // Codes 9 to 15 are the complements of 1 to 7, and 8 is the complement of 0. Code 1 (S differs
  // from V) is signed less-than after a compare; code 3 (C or Z) is unsigned lower-or-same.
  switch (cc & 15) {
    case 0: return false;
    case 1: return s != v;
    case 2: return z || (s != v);
    case 3: return c || z;
    case 4: return v;
    case 5: return s;
    case 6: return z;
    case 7: return c;
    case 8: return true;
    case 9: return s == v;
    case 10: return !z && (s == v);
    case 11: return !c && !z;
    case 12: return !v;
    case 13: return !s;
    case 14: return !z;
    default: return !c;
  }
}

// The stack lives in the register file (8-bit SPL) unless EMT bit 1 selects
// a 16-bit stack pointer into data memory.
uint16_t Cpu::sp() const {
  if (mem_.regs[reg::EMT] & 0x02) return uint16_t(mem_.regs[reg::SPH] << 8 | mem_.regs[reg::SPL]);
  return mem_.regs[reg::SPL];
}
void Cpu::setSp(uint16_t v) {
  if (mem_.regs[reg::EMT] & 0x02) wr({reg::SPH, false}, uint8_t(v >> 8));
  wr({reg::SPL, false}, uint8_t(v));
}
void Cpu::push8(uint8_t v) {
  // Pre-decrement, so the byte goes just below the old top. With the 8-bit stack only SPL changes,
  // so an SP of 00 wraps to FF within the register file.
  uint16_t s = uint16_t(sp() - 1);
  setSp(s);
  if (mem_.regs[reg::EMT] & 0x02) dataWr(s, v);
  else wr({uint8_t(s), false}, v);
}
uint8_t Cpu::pop8() {
  uint16_t s = sp();
  // Reads before incrementing, the mirror of push8.
  uint8_t v = (mem_.regs[reg::EMT] & 0x02) ? dataRd(s) : mem_.regs[uint8_t(s)];
  setSp(uint16_t(s + 1));
  return v;
}

uint16_t Cpu::rdPair(PhysReg p) {
  // The pair is big-endian: the high byte is at p.addr and the low byte at the next address in the
  // same bank, wrapping within 8 bits.
  PhysReg lo{uint8_t(p.addr + 1), p.bank1};
  return uint16_t(rd(p) << 8 | rd(lo));
}
void Cpu::wrPair(PhysReg p, uint16_t v) {
  wr(p, uint8_t(v >> 8));
  wr({uint8_t(p.addr + 1), p.bank1}, uint8_t(v));
}

// Two-operand arithmetic and logic; returns the result (not stored by cp/tm/tcm).
uint8_t Cpu::alu(Op op, uint8_t a, uint8_t b) {
  uint8_t& f = F();
  unsigned r;
  switch (op) {
    case Op::Add:
    case Op::Adc: {
      // Adc adds the carry in. r is unsigned, so a sum over FF shows up in bit 8, which becomes C.
      unsigned cin = (op == Op::Adc && (f & flag::C)) ? 1 : 0;
      r = a + b + cin;
      uint8_t h = ((a & 0x0F) + (b & 0x0F) + cin) > 0x0F ? flag::H : 0;
      // V is set when both operands share a sign that the result lacks. For example, 7F + 01 = 80
      // sets V, and H from F + 1, but not C.
      uint8_t v = (~(a ^ b) & (a ^ r) & 0x80) ? flag::V : 0;
      // Only BANK and bit 1 survive. D is cleared, marking the result as an add for da.
      f = uint8_t((f & (flag::BANK | 0x02)) | (r > 0xFF ? flag::C : 0) | h | v);
      setZS(uint8_t(r));
      return uint8_t(r);
    }
    case Op::Sub:
    case Op::Sbc:
    case Op::Cp: {
      unsigned cin = (op == Op::Sbc && (f & flag::C)) ? 1 : 0;
      r = unsigned(a) - b - cin;
      uint8_t v = ((a ^ b) & (a ^ r) & 0x80) ? flag::V : 0;
      // C is the borrow: it is set when a is below b plus the carry in, so 10 - 20 sets C.
      uint8_t c = (unsigned(a) < unsigned(b) + cin) ? flag::C : 0;
      if (op == Op::Cp) {
        // cp replaces only C and V (plus Z and S below), leaving H and D as they were. sub and sbc
        // instead rebuild the flags and set D, marking a subtract for da.
        f = uint8_t((f & ~(flag::C | flag::V)) | c | v);
      } else {
        uint8_t h = ((a & 0x0F) < (b & 0x0F) + cin) ? flag::H : 0;
        f = uint8_t((f & (flag::BANK | 0x02)) | c | v | h | flag::D);
      }
      setZS(uint8_t(r));
      return uint8_t(r);
    }
    case Op::Or: r = a | b; break;
    case Op::And:
    case Op::Tm: r = a & b; break;
    case Op::Tcm: r = uint8_t(~a) & b; break;
    case Op::Xor: r = a ^ b; break;
    default: r = a; break;
  }
  // Logic ops clear V and set Z and S from the result, but leave C, H and D alone.
  f = uint8_t(f & ~flag::V);
  setZS(uint8_t(r));
  return uint8_t(r);
}

uint8_t Cpu::unary(Op op, uint8_t a) {
  uint8_t& f = F();
  uint8_t r = a;
  switch (op) {
    // clr changes no flags.
    case Op::Clr: return 0;
    case Op::Com:
      r = uint8_t(~a);
      f = uint8_t(f & ~flag::V);
      setZS(r);
      return r;
    case Op::Inc:
      r = uint8_t(a + 1);
      // V is set only on the signed overflow from 7F to 80. Neither inc nor dec touches C.
      f = uint8_t((f & ~flag::V) | (a == 0x7F ? flag::V : 0));
      setZS(r);
      return r;
    case Op::Dec:
      r = uint8_t(a - 1);
      f = uint8_t((f & ~flag::V) | (a == 0x80 ? flag::V : 0));
      setZS(r);
      return r;
    case Op::Da: {
      // Adjusts the result of an add (D = 0) or subtract (D = 1) to packed BCD.
      bool c = f & flag::C, h = f & flag::H, d = f & flag::D;
      unsigned corr = 0;
      bool carry = c;
      if (!d) {
        // Example after an add: 15 + 27 = 3C with H clear. The low nibble C is over 9, so 06 is
        // added, giving 42. A value over 99, or a carry, adds 60 and sets C.
        if (h || (a & 0x0F) > 9) corr |= 0x06;
        if (c || a > 0x99) { corr |= 0x60; carry = true; }
        r = uint8_t(a + corr);
      } else {
        // After a subtract, only H and C choose the correction, and C keeps its value.
        if (h) corr |= 0x06;
        if (c) corr |= 0x60;
        r = uint8_t(a - corr);
      }
      f = uint8_t((f & ~flag::C) | (carry ? flag::C : 0));
      setZS(r);
      return r;
    }
    case Op::Rl:
    case Op::Rlc: {
      // rl feeds bit 7 back into bit 0, while rlc feeds in the old carry. Both put the old bit 7
      // in C and set V when bit 7 changes.
      unsigned cin = op == Op::Rlc ? ((f & flag::C) ? 1 : 0) : (a >> 7);
      r = uint8_t(a << 1 | cin);
      uint8_t v = ((a ^ r) & 0x80) ? flag::V : 0;
      f = uint8_t((f & ~(flag::C | flag::V)) | ((a & 0x80) ? flag::C : 0) | v);
      setZS(r);
      return r;
    }
    case Op::Rr:
    case Op::Rrc: {
      unsigned cin = op == Op::Rrc ? ((f & flag::C) ? 0x80 : 0) : ((a & 1) << 7);
      r = uint8_t(a >> 1 | cin);
      uint8_t v = ((a ^ r) & 0x80) ? flag::V : 0;
      f = uint8_t((f & ~(flag::C | flag::V)) | ((a & 1) ? flag::C : 0) | v);
      setZS(r);
      return r;
    }
    case Op::Sra:
      // Keeps the sign bit, so 81 becomes C0 with C set. V is cleared.
      r = uint8_t((a >> 1) | (a & 0x80));
      f = uint8_t((f & ~(flag::C | flag::V)) | ((a & 1) ? flag::C : 0));
      setZS(r);
      return r;
    case Op::Swap:
      // Exchanges the nibbles, so 3A becomes A3. C and V are unchanged.
      r = uint8_t(a << 4 | a >> 4);
      setZS(r);
      return r;
    default: return a;
  }
}

// Takes a pending, enabled interrupt: pushes PC and FLAGS, vectors through
// the big-endian word at 0002 + 2 * level, and wakes the core from idle/wfi.
bool Cpu::interrupt() {
  uint8_t pending = mem_.regs[reg::IRQ] & mem_.regs[reg::IMR];
  if (!pending || !(mem_.regs[reg::SYM] & 1) || power == Power::Stop) return false;
  int level = 0;
  while (!(pending & (1 << level))) ++level;
  at_ = pc;  // the pushes of an interrupt are written "at" the interrupted address
  mem_.regs[reg::IRQ] = uint8_t(mem_.regs[reg::IRQ] & ~(1 << level));
  // PC is pushed before FLAGS, so iret pops FLAGS first.
  push16(pc);
  push8(F());
  // Clearing SYM bit 0 blocks further interrupts until iret or ei sets it again.
  mem_.regs[reg::SYM] &= uint8_t(~1);
  uint16_t vec = uint16_t(2 + 2 * level);
  pc = uint16_t(code(vec) << 8 | code(uint16_t(vec + 1)));
  // An idle or wfi core wakes here; a stopped core returned false above.
  power = Power::Run;
  return true;
}

// The check on counters_ happens on each call, so attaching counters takes effect at the next
// instruction.
int Cpu::step() { return counters_ ? exec<false, true>() : exec<false, false>(); }
int Cpu::stepTraced() { return counters_ ? exec<true, true>() : exec<true, false>(); }

// Always records the trace. It stops as soon as the core leaves Run and returns how many
// instructions ran, which may be fewer than n.
uint64_t Cpu::run(uint64_t n) { return counters_ ? runLoop<true>(n) : runLoop<false>(n); }

template <bool Counted>
uint64_t Cpu::runLoop(uint64_t n) {
  uint64_t i = 0;
  while (i < n && power == Power::Run) {
    exec<true, Counted>();
    ++i;
  }
  return i;
}

// One switch over the opcodes on purpose: split into functions it would cost the interpreter its speed.
template <bool Traced, bool Counted>
int Cpu::exec() {
  // nWrites restarts at 0 on each call, so it counts only this instruction's writes.
  nWrites = 0;
  if (power != Power::Run) {
    // While asleep, each call increments slept. Without an interrupt the call costs 4 cycles; with
    // one it costs 16, and the wake-up is counted as a call from the sleeping address.
    ++slept;
    const uint16_t sleptAt = pc;
    if (!interrupt()) {
      cycles += 4;
      return 4;
    }
    cycles += 16;
    if constexpr (Counted) counters_->call(traceHigh | sleptAt, traceHigh | pc, cycles);
    return 16;
  }
  const uint8_t* cm = mem_.code->data();
  const uint16_t at = pc;
  at_ = at;
  if constexpr (Traced) {
    // The trace is a ring of 8000 entries: tracePos wraps through the mask.
    trace[tracePos] = at | traceHigh;
    tracePos = uint16_t((tracePos + 1) & 0x7FFF);
  }
  const uint8_t opc = cm[at];
  // b1 is always read, wrapping at the end of the 16-bit space, because split opcodes choose among
  // four table entries by its low two bits.
  const uint8_t b1 = cm[uint16_t(at + 1)];
  const OpInfo& in = table_.split[opc] ? table_.e[opc][b1 & 3] : table_.e[opc][0];
  // Later operand bytes are read only by the instructions that have them.
  struct Later {
    const uint8_t* cm;
    uint16_t a;
    operator uint8_t() const { return cm[a]; }
  };
  // A Later reads its byte only when converted, so short instructions never touch code past their
  // end.
  const Later b2{cm, uint16_t(at + 2)}, b3{cm, uint16_t(at + 3)};
  // pc points past the instruction before it runs, so relative jumps count from the next
  // instruction and calls push the correct return address.
  pc = uint16_t(at + in.len);
  int cyc = in.cycles;
  const uint8_t hi = opc >> 4;
  const uint8_t form = in.form;

  auto indirect = [&](uint8_t field) { return phys(readReg(field)); };
  // A taken relative jump costs 2 extra cycles. The displacement is signed, so FE jumps back 2
  // bytes from the next instruction.
  auto rel = [&](uint8_t d) { pc = uint16_t(pc + int8_t(d)); cyc += 2; };
  // The pair field's low bit is masked off, so 5 names the pair made of working registers 4 and 5.
  auto pairAddr = [&](uint8_t nib) { return uint16_t(rw(nib & 0x0E) << 8 | rw((nib & 0x0E) + 1)); };
  auto setPairW = [&](uint8_t nib, uint16_t v) { ww(nib & 0x0E, uint8_t(v >> 8)); ww((nib & 0x0E) + 1, uint8_t(v)); };
  // ldc/lde: bit 0 of the pair field picks data memory (lde) over program memory.
  auto extRd = [&](uint8_t nib, uint16_t a) { return (nib & 1) ? dataRd(a) : code(a); };
  auto extWr = [&](uint8_t nib, uint16_t a, uint8_t v) {
    if (nib & 1) {
      dataWr(a, v);
    } else {
      (*mem_.code)[a] = v;
      codeWritten = true;
    }
  };
  auto bitOf = [](uint8_t v, int b) { return (v >> b) & 1; };

  switch (in.op) {
    case Op::Add: case Op::Adc: case Op::Sub: case Op::Sbc: case Op::Or:
    case Op::And: case Op::Tcm: case Op::Tm: case Op::Cp: case Op::Xor: {
      PhysReg d;
      uint8_t src;
      // The low nibble of form picks the operands. Forms 2 and 3 take working registers from the
      // nibbles of b1, with 3 reading its source indirectly. Forms 4 and 5 take the destination
      // from b2 and the source from b1. Anything else is register b1 with immediate b2.
      switch (form & 0x0F) {
        case 2: d = phys(uint8_t(0xC0 | (b1 >> 4))); src = rw(b1 & 15); break;
        case 3: d = phys(uint8_t(0xC0 | (b1 >> 4))); src = rd(phys(rw(b1 & 15))); break;
        case 4: d = phys(b2); src = readReg(b1); break;
        case 5: d = phys(b2); src = rd(indirect(b1)); break;
        default: d = phys(b1); src = b2; break;
      }
      uint8_t r = alu(in.op, rd(d), src);
      // cp, tm and tcm only set flags.
      if (in.op != Op::Cp && in.op != Op::Tm && in.op != Op::Tcm) wr(d, r);
      break;
    }
    case Op::Clr: case Op::Com: case Op::Da: case Op::Dec: case Op::Rl:
    case Op::Rlc: case Op::Rr: case Op::Rrc: case Op::Sra: case Op::Swap: {
      PhysReg d = (form & 1) ? indirect(b1) : phys(b1);
      wr(d, unary(in.op, rd(d)));
      break;
    }
    case Op::Inc: {
      // kind 2 is the one-byte form, whose working register comes from the opcode's high nibble.
      PhysReg d = in.kind == 2 ? phys(uint8_t(0xC0 | hi)) : (form & 1) ? indirect(b1) : phys(b1);
      wr(d, unary(Op::Inc, rd(d)));
      break;
    }
    case Op::Decw: case Op::Incw: {
      PhysReg d = (form & 1) ? indirect(b1) : phys(b1);
      uint16_t a = rdPair(d);
      uint16_t r = uint16_t(in.op == Op::Incw ? a + 1 : a - 1);
      // V marks the signed crossing between 7FFF and 8000. Only Z, S and V change; C stays.
      bool v = in.op == Op::Incw ? a == 0x7FFF : a == 0x8000;
      wrPair(d, r);
      F() = uint8_t((F() & ~(flag::Z | flag::S | flag::V)) | (r == 0 ? flag::Z : 0) |
                    ((r & 0x8000) ? flag::S : 0) | (v ? flag::V : 0));
      break;
    }
    case Op::Pop: {
      uint8_t v = pop8();
      wr((form & 1) ? indirect(b1) : phys(b1), v);
      break;
    }
    case Op::Push: push8(rd((form & 1) ? indirect(b1) : phys(b1))); break;
    case Op::Band: case Op::Bor: case Op::Bxor: case Op::Ldb: {
      // The bit number sits in bits 1 to 3 of b1, and bit 0 of b1 picks which side is the
      // destination.
      const int bit = (b1 >> 1) & 7;
      const uint8_t r = uint8_t(0xC0 | (b1 >> 4));
      PhysReg d;
      int db, sbit;
      if (b1 & 1) { d = phys(b2); db = bit; sbit = rw(b1 >> 4) & 1; }  // R.b, r
      else { d = phys(r); db = 0; sbit = bitOf(readReg(b2), bit); }   // r, R.b
      uint8_t v = rd(d);
      int cur = bitOf(v, db), res;
      switch (in.op) {
        case Op::Band: res = cur & sbit; break;
        case Op::Bor: res = cur | sbit; break;
        case Op::Bxor: res = cur ^ sbit; break;
        default: res = sbit; break;
      }
      v = uint8_t((v & ~(1 << db)) | (res << db));
      wr(d, v);
      // ldb leaves the flags alone. The others clear V and set Z and S from the whole byte, not
      // just the bit.
      if (in.op != Op::Ldb) { F() = uint8_t(F() & ~flag::V); setZS(v); }
      break;
    }
    case Op::Bcp: {
      int a = rw(b1 >> 4) & 1, b = bitOf(readReg(b2), (b1 >> 1) & 7);
      // Z is set when the two bits are equal.
      F() = uint8_t((F() & ~(flag::Z | flag::V)) | (a == b ? flag::Z : 0));
      break;
    }
    case Op::Bitc: case Op::Bitr: case Op::Bits: {
      const int n = b1 >> 4, bit = (b1 >> 1) & 7;
      uint8_t v = rw(n);
      // bitc toggles the bit. Otherwise bit 0 of b1 chooses set (1) or reset (0).
      if (in.op == Op::Bitc) v ^= uint8_t(1 << bit);
      else if (b1 & 1) v |= uint8_t(1 << bit);
      else v &= uint8_t(~(1 << bit));
      ww(n, v);
      break;
    }
    case Op::Btjrf: case Op::Btjrt: {
      int bit = bitOf(rw(b1 >> 4), (b1 >> 1) & 7);
      // Jumps when the tested bit equals bit 0 of b1.
      if (bit == (b1 & 1)) rel(b2);
      break;
    }
    case Op::Jp:
      // kind 5 jumps through a register pair and adds no cycles. kind 21 is unconditional; every
      // other form tests the condition in the opcode's high nibble.
      if (in.kind == 5) { pc = rdPair(phys(b1)); break; }
      if (in.kind == 21 || cond(hi)) { pc = uint16_t(b1 << 8 | b2); cyc += 2; }
      break;
    case Op::Jr:
      if (in.kind == 6 || cond(hi)) rel(b1);
      break;
    case Op::Djnz: {
      // Decrements the working register without touching flags and jumps while the result is
      // nonzero, so a starting count of 0 loops 256 times.
      uint8_t v = uint8_t(rw(hi) - 1);
      ww(hi, v);
      if (v) rel(b1);
      break;
    }
    case Op::Cpije: case Op::Cpijne: {
      const int a = b1 & 15, p = b1 >> 4;
      bool eq = rw(a) == rd(phys(rw(p)));
      // The pointer is incremented whether or not the jump is taken.
      ww(p, uint8_t(rw(p) + 1));
      if (eq == (in.op == Op::Cpije)) rel(b2);
      break;
    }
    case Op::Call: {
      uint16_t target;
      if (in.kind == 21) target = uint16_t(b1 << 8 | b2);
      else if (form == 0xD4) target = uint16_t(code(b1) << 8 | code(uint8_t(b1 + 1)));
      else target = rdPair(phys(b1));
      push16(pc);
      pc = target;
      break;
    }
    case Op::Ret: pc = pop16(); break;
    case Op::Iret:
      F() = pop8();
      pc = pop16();
      mem_.regs[reg::SYM] |= 1;
      break;
    case Op::Ld:
      switch (form) {
        case 0x08: ww(hi, readReg(b1)); break;
        case 0x09: writeReg(b1, rw(hi)); break;
        case 0x0C: ww(hi, b1); break;
        case 0xE6: writeReg(b1, b2); break;
        case 0xC7: ww(b1 >> 4, rd(phys(rw(b1 & 15)))); break;
        case 0xD7: wr(phys(rw(b1 >> 4)), rw(b1 & 15)); break;
        case 0xE4: writeReg(b2, readReg(b1)); break;
        case 0xE5: writeReg(b2, rd(indirect(b1))); break;
        case 0xD6: wr(indirect(b1), b2); break;
        case 0xF5: wr(indirect(b2), readReg(b1)); break;
        // Indexed forms add b2 to a working register, and the sum wraps within 8 bits: b2 F0 with
        // index 20 gives 10.
        case 0x87: ww(b1 >> 4, rd(phys(uint8_t(b2 + rw(b1 & 15))))); break;
        case 0x97: wr(phys(uint8_t(b2 + rw(b1 & 15))), rw(b1 >> 4)); break;
        default: break;
      }
      break;
    case Op::Ldc: case Op::Lde: {
      const uint8_t r = b1 >> 4, p = b1 & 15;
      switch (form) {
        case 0xC3: ww(r, extRd(p, pairAddr(p))); break;
        case 0xD3: extWr(p, pairAddr(p), rw(r)); break;
        // The displacement is signed, so FF reaches one byte below the pair's address.
        case 0xE7: ww(r, extRd(p, uint16_t(pairAddr(p) + int8_t(b2)))); break;
        case 0xF7: extWr(p, uint16_t(pairAddr(p) + int8_t(b2)), rw(r)); break;
        case 0xA7:
        case 0xB7: {
          uint16_t a = uint16_t(b2 | b3 << 8);
          // The 16-bit address is little-endian in b2 and b3. With pair field 0 or 1 it is
          // absolute; otherwise the pair's value is added.
          if (p & 0x0E) a = uint16_t(a + pairAddr(p));
          if (form == 0xA7) ww(r, extRd(p, a));
          else extWr(p, a, rw(r));
          break;
        }
        default: break;
      }
      break;
    }
    case Op::Ldcd: case Op::Lded: case Op::Ldci: case Op::Ldei: {
      const uint8_t r = b1 >> 4, p = b1 & 15;
      uint16_t a = pairAddr(p);
      ww(r, extRd(p, a));
      // The pair is incremented or decremented after the read.
      setPairW(p, uint16_t((in.op == Op::Ldci || in.op == Op::Ldei) ? a + 1 : a - 1));
      break;
    }
    case Op::Ldcpd: case Op::Ldepd: case Op::Ldcpi: case Op::Ldepi: {
      const uint8_t r = b1 >> 4, p = b1 & 15;
      // The pair is incremented or decremented before the write, so a pair holding 1000 makes
      // ldcpi store at 1001.
      uint16_t a = uint16_t(pairAddr(p) + ((in.op == Op::Ldcpi || in.op == Op::Ldepi) ? 1 : -1));
      setPairW(p, a);
      extWr(p, a, rw(r));
      break;
    }
    case Op::Ldw:
      // The immediate word is big-endian: b2 is the high byte and b3 the low.
      if (form == 0xC6) wrPair(phys(b1), uint16_t(b2 << 8 | b3));
      else if (form == 0xC5) wrPair(phys(b2), rdPair(indirect(b1)));
      else wrPair(phys(b2), rdPair(phys(b1)));
      break;
    case Op::Mult: case Op::Div: {
      uint8_t src = (form & 0x0F) == 4 ? readReg(b1) : (form & 0x0F) == 5 ? rd(indirect(b1)) : b1;
      PhysReg d = phys(b2);
      uint8_t& f = F();
      if (in.op == Op::Mult) {
        // Multiplies the pair's low byte (at address + 1) by the source and stores the 16-bit
        // product over both bytes. C marks a product over FF.
        uint16_t r = uint16_t(rd({uint8_t(d.addr + 1), d.bank1}) * src);
        wrPair(d, r);
        f = uint8_t((f & ~(flag::C | flag::Z | flag::S | flag::V)) | (r > 0xFF ? flag::C : 0) |
                    (r == 0 ? flag::Z : 0) | ((r & 0x8000) ? flag::S : 0));
      } else if (src == 0) {
        f = uint8_t((f & ~(flag::C | flag::Z | flag::S)) | flag::V);  // divide by zero: unchanged
      } else {
        // Divides the whole pair by the source. The remainder goes to the high byte and the
        // quotient's low byte to the low byte. For example, 1000 / 02 = 0800 sets V, stores 00 and
        // sets Z.
        uint16_t n = rdPair(d);
        unsigned q = n / src, rem = n % src;
        wr(d, uint8_t(rem));
        wr({uint8_t(d.addr + 1), d.bank1}, uint8_t(q));
        f = uint8_t((f & ~(flag::C | flag::Z | flag::S | flag::V)) | (q > 0xFF ? flag::V : 0) |
                    ((q & 0xFF) == 0 ? flag::Z : 0) | ((q & 0x80) ? flag::S : 0));
      }
      break;
    }
    case Op::Pushud: case Op::Pushui: {
      // The pointer in register b1 is adjusted before the store. popud and popui adjust it after
      // the load.
      uint8_t p = uint8_t(readReg(b1) + (in.op == Op::Pushui ? 1 : -1));
      writeReg(b1, p);
      wr(phys(p), readReg(b2));
      break;
    }
    case Op::Popud: case Op::Popui: {
      uint8_t p = readReg(b1);
      writeReg(b2, rd(phys(p)));
      writeReg(b1, uint8_t(p + (in.op == Op::Popui ? 1 : -1)));
      break;
    }
    case Op::Srp: case Op::Srp0: case Op::Srp1: {
      // The pointer is rounded down to a multiple of 8. Low bits 00 set both windows, so D0 gives
      // RP0 = D0 and RP1 = D8. Otherwise, bit 1 selects RP0 alone and bit 0 selects RP1.
      uint8_t v = uint8_t(b1 & 0xF8);
      if ((b1 & 3) == 0) { wr({reg::RP0, false}, v); wr({reg::RP1, false}, uint8_t(v + 8)); }
      else if (b1 & 2) wr({reg::RP0, false}, v);
      else wr({reg::RP1, false}, v);
      break;
    }
    case Op::Ccf: F() ^= flag::C; break;
    case Op::Rcf: F() &= uint8_t(~flag::C); break;
    case Op::Scf: F() |= flag::C; break;
    case Op::Di: mem_.regs[reg::SYM] &= uint8_t(~1); break;
    case Op::Ei: mem_.regs[reg::SYM] |= 1; break;
    case Op::Sb0: F() &= uint8_t(~flag::BANK); break;
    case Op::Sb1: F() |= flag::BANK; break;
    case Op::Enter: case Op::Exit: case Op::Next: {
      // Threaded code through IP: next jumps to the word IP points at and advances IP by 2. enter
      // first saves IP and points it just after itself; exit first restores IP from the stack.
      uint16_t ip = uint16_t(mem_.regs[reg::IPH] << 8 | mem_.regs[reg::IPL]);
      if (in.op == Op::Enter) { push16(ip); ip = pc; }
      else if (in.op == Op::Exit) ip = pop16();
      pc = uint16_t(code(ip) << 8 | code(uint16_t(ip + 1)));
      ip = uint16_t(ip + 2);
      wr({reg::IPH, false}, uint8_t(ip >> 8));
      wr({reg::IPL, false}, uint8_t(ip));
      break;
    }
    // Only power changes here; the next exec call takes the sleeping path above.
    case Op::Idle: power = Power::Idle; break;
    case Op::Stop: power = Power::Stop; break;
    case Op::Wfi: power = Power::Wfi; break;
    case Op::Nop: case Op::Illegal: break;
  }
  ++instructions;
  fetched += in.len;
  cycles += unsigned(cyc);
  uint32_t site = 0;
  if constexpr (Counted) {
    ExecCounters& k = *counters_;
    site = traceHigh | at;
    // Counts are kept per bank and address, matching the entries of the trace.
    ExecCounters::Count& c = countAt_[site];
    ++c.exec;
    c.cycles += unsigned(cyc);
    // Jumps, calls and returns lie together in Op: one compare lets the
    // others by.
    if (unsigned(in.op) - unsigned(Op::Jp) <= unsigned(Op::Iret) - unsigned(Op::Jp)) {
      // taken counts any change of flow, so a conditional jump whose condition failed leaves pc at
      // the fall-through and is not counted.
      if (pc != uint16_t(at + in.len)) ++c.taken;
      // Within that range, Call opens a frame and any op after Call closes the innermost one.
      if (in.op >= Op::Call) {
        if (in.op == Op::Call) k.call(site, traceHigh | pc, cycles);
        else k.ret(cycles);
      }
    }
  }
  // Interrupts are checked only between whole instructions, and only when a pending bit is
  // enabled. Without counters, site stays 0 and is not used.
  if (mem_.regs[reg::IRQ] & mem_.regs[reg::IMR]) {
    // An interrupt's entry counts as a call from the instruction it follows.
    if (interrupt() && Counted) counters_->call(site, traceHigh | pc, cycles);
  }
  return cyc;
}

uint32_t clockWordToKHz(uint32_t w) {
  // Decodes three fields: i from bits 11 to 13 as a right shift, m from bits 15 to 21 plus 3, and
  // r from bits 4 to 10 plus 2. For example, w = 0 gives 20000 * 3 / 2 = 30000.
  unsigned i = (w >> 11) & 7;
  unsigned m = ((w >> 15) & 0x7F) + 3;
  unsigned r = ((w >> 4) & 0x7F) + 2;
  if (!r) return 0;
  uint64_t v = uint64_t(20000) * m / r;
  return uint32_t(v >> i);
}

}  // namespace korsim
