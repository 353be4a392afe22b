// Builds the KOR4 opcode map by packing every form of the assemblers' table
// with every operand value its fields can hold: the bytes the packer makes
// are the bytes the core decodes, so the encoding (and the cycle counts, also
// from the table) has a single source.
#include <cstring>
#include <string_view>
#include <vector>

#include "sim/kor4/cpu4.h"
#include "tools/asm/kor4/table.h"

namespace korsim {

namespace {

using kor4::Cls;

// True when form f has exactly the operand classes a and b. Because b defaults to None, is(f, X)
// also requires that the form have no second operand.
bool is(const kor4::Form& f, Cls a, Cls b = Cls::None) { return f.opd[0] == a && f.opd[1] == b; }

// Operation of one form, by mnemonic and operand classes. Table entries
// (tjp, tcall, vent) are data the core reads, not instructions: Illegal.
Op4 opOf(std::string_view n, const kor4::Form& f) {
  // Each multi-form mnemonic below ends in an unconditional return, such as CpseEARR, XchEAHL or
  // LdHLEA. That return takes every form the earlier tests did not match, so a form added to the
  // table under one of these names lands there unless a test for it comes first.
  const Cls a = f.opd[0], b = f.opd[1];
  if (n == "nop") return Op4::Nop;
  if (n == "scf") return Op4::Scf;
  if (n == "rcf") return Op4::Rcf;
  if (n == "ccf") return Op4::Ccf;
  if (n == "ei") return Op4::Ei;
  if (n == "di") return Op4::Di;
  if (n == "idle") return Op4::Idle;
  if (n == "stop") return Op4::Stop;
  if (n == "smb") return Op4::Smb;
  if (n == "srb") return Op4::Srb;
  if (n == "cpse") {
    if (a == Cls::r) return Op4::CpseRImm;
    if (a == Cls::IHL) return Op4::CpseHLImm;
    if (is(f, Cls::A, Cls::r)) return Op4::CpseAR;
    if (is(f, Cls::A, Cls::IHL)) return Op4::CpseAHL;
    if (is(f, Cls::EA, Cls::IHL)) return Op4::CpseEAHL;
    return Op4::CpseEARR;
  }
  if (n == "jp") return Op4::Jp;
  if (n == "jps") return Op4::Jps;
  // A rel operand gives the relative jump and IWX the WX-indirect jump. Any other first operand is
  // taken as the EA form.
  if (n == "jr") return a == Cls::rel ? Op4::JrRel : a == Cls::IWX ? Op4::JrWX : Op4::JrEA;
  if (n == "ljp") return Op4::Ljp;
  if (n == "call") return Op4::Call;
  if (n == "calls") return Op4::Calls;
  if (n == "lcall") return Op4::Lcall;
  if (n == "ret") return Op4::Ret;
  if (n == "iret") return Op4::Iret;
  if (n == "sret") return Op4::Sret;
  if (n == "ref") return Op4::Ref;
  if (n == "xch") {
    if (is(f, Cls::A, Cls::DA)) return Op4::XchADA;
    if (is(f, Cls::A, Cls::rp)) return Op4::XchAR;
    if (is(f, Cls::A, Cls::Irr)) return Op4::XchARR;
    if (is(f, Cls::EA, Cls::DA)) return Op4::XchEADA;
    if (is(f, Cls::EA, Cls::rrp)) return Op4::XchEARR;
    return Op4::XchEAHL;
  }
  if (n == "xchi") return Op4::Xchi;
  if (n == "xchd") return Op4::Xchd;
  if (n == "ld") {
    if (is(f, Cls::A, Cls::Imm4)) return Op4::LdAImm;
    if (is(f, Cls::A, Cls::Irr)) return Op4::LdARR;
    if (is(f, Cls::A, Cls::DA)) return Op4::LdADA;
    if (is(f, Cls::A, Cls::rp)) return Op4::LdAR;
    if (is(f, Cls::r, Cls::Imm4)) return Op4::LdRImm;
    if (is(f, Cls::rr, Cls::Imm8)) return Op4::LdRRImm;
    if (is(f, Cls::DA, Cls::A)) return Op4::LdDAA;
    if (is(f, Cls::rp, Cls::A)) return Op4::LdRA;
    if (is(f, Cls::EA, Cls::IHL)) return Op4::LdEAHL;
    if (is(f, Cls::EA, Cls::DA)) return Op4::LdEADA;
    if (is(f, Cls::EA, Cls::rrp)) return Op4::LdEARR;
    if (is(f, Cls::IHL, Cls::A)) return Op4::LdHLA;
    if (is(f, Cls::DA, Cls::EA)) return Op4::LdDAEA;
    if (is(f, Cls::rrp, Cls::EA)) return Op4::LdRREA;
    return Op4::LdHLEA;
  }
  if (n == "ldi") return Op4::Ldi;
  if (n == "ldd") return Op4::Ldd;
  if (n == "ldc") return b == Cls::IWX ? Op4::LdcWX : Op4::LdcEA;
  if (n == "rrc") return Op4::Rrc;
  if (n == "push") return a == Cls::SB ? Op4::PushSB : Op4::PushRR;
  if (n == "pop") return a == Cls::SB ? Op4::PopSB : Op4::PopRR;
  // Seven mnemonics share one shape, with columns for immediate, (HL), EA with a register pair,
  // and register pair with EA. Illegal in the imm column gives adc, sbc and sbs no immediate op,
  // so build skips any such form.
  struct Four { const char* name; Op4 imm, hl, earr, rrea; };
  static constexpr Four kFour[] = {
      {"and", Op4::AndImm, Op4::AndHL, Op4::AndEARR, Op4::AndRREA},
      {"or", Op4::OrImm, Op4::OrHL, Op4::OrEARR, Op4::OrRREA},
      {"xor", Op4::XorImm, Op4::XorHL, Op4::XorEARR, Op4::XorRREA},
      {"adc", Op4::Illegal, Op4::AdcHL, Op4::AdcEARR, Op4::AdcRREA},
      {"sbc", Op4::Illegal, Op4::SbcHL, Op4::SbcEARR, Op4::SbcRREA},
      {"sbs", Op4::Illegal, Op4::SbsHL, Op4::SbsEARR, Op4::SbsRREA},
      {"ads", Op4::AdsImm, Op4::AdsHL, Op4::AdsEARR, Op4::AdsRREA},
  };
  for (const Four& k : kFour)
    if (n == k.name) {
      // Tested before the column tests. Its second operand is Imm8, not Imm4, so otherwise it
      // would reach the a == EA test and become AdsEARR.
      if (n == "ads" && is(f, Cls::EA, Cls::Imm8)) return Op4::AdsEAImm;
      if (b == Cls::Imm4) return k.imm;
      if (b == Cls::IHL) return k.hl;
      if (a == Cls::EA) return k.earr;
      return k.rrea;
    }
  if (n == "com") return Op4::Com;
  if (n == "decs") return a == Cls::r ? Op4::DecsR : Op4::DecsRR;
  if (n == "incs") {
    if (a == Cls::r) return Op4::IncsR;
    if (a == Cls::DA) return Op4::IncsDA;
    if (a == Cls::IHL) return Op4::IncsHL;
    return Op4::IncsRR;
  }
  if (n == "btst") return a == Cls::C ? Op4::BtstC : Op4::Btst;
  if (n == "btsf") return Op4::Btsf;
  if (n == "btstz") return Op4::Btstz;
  if (n == "bits") return Op4::Bits;
  if (n == "bitr") return Op4::Bitr;
  if (n == "band") return Op4::Band;
  if (n == "bor") return Op4::Bor;
  if (n == "bxor") return Op4::Bxor;
  if (n == "ldb") return a == Cls::C ? Op4::LdbToC : Op4::LdbToMem;
  return Op4::Illegal;
}

// Values an operand of class `c` takes in form `f` of `m`: register numbers
// as the packer wants them, every value of a value field (bit operands carry
// their bit number in `bit`).
std::vector<kor4::EncOperand> valuesOf(const kor4::Mnemonic& m, const kor4::Form& f, Cls c, kor4::Core core) {
  // range pushes each value with bit 0. bits pushes each address once for every bit 0 to 3, so
  // bits(0, 15) yields 64 operands.
  std::vector<kor4::EncOperand> v;
  auto range = [&](int lo, int hi, int step = 1) {
    for (int i = lo; i <= hi; i += step) v.push_back({i, 0});
  };
  auto bits = [&](int lo, int hi, int step = 1) {
    for (int a = lo; a <= hi; a += step)
      for (int b = 0; b < 4; ++b) v.push_back({a, b});
  };
  switch (c) {
    // Implied and fixed-register classes get the single value 0. This keeps the cross product in
    // build running once for them.
    case Cls::None: case Cls::A: case Cls::EA: case Cls::SB: case Cls::C:
    case Cls::IHL: case Cls::IWX: case Cls::IEA:
      v.push_back({0, 0});
      break;
    case Cls::r: range(0, 7); break;
    case Cls::rp: range(1, 7); break;
    // rr takes 0, 2, 4 and 6, and rrp takes 2, 4 and 6.
    case Cls::rr: range(0, 6, 2); break;
    case Cls::rrp: range(2, 6, 2); break;
    case Cls::Irr: v = {{2, 0}, {4, 0}, {7, 0}}; break;
    case Cls::Imm4: case Cls::n: range(0, 15); break;
    case Cls::Imm8: range(0, 255); break;
    case Cls::DA:
      if (m.special == kor4::Special::Ref) range(0x20, 0x7F);  // the table area
      else range(0, 255);
      break;
    case Cls::ADR: {
      // kind is looked up per core. Kinds 19 and 21 enumerate only multiples of 0x100. Build keys
      // on the first two packed bytes only, so varying the low byte, which goes in byte 2, would
      // just repeat the same keys.
      const int kind = f.kind[int(core)];
      if (kind == 19) range(0, 0x3F00, 0x100);        // low byte in byte 2
      else if (kind == 21) range(0, 0xFF00, 0x100);
      else if (m.special == kor4::Special::Calls) range(0, 0x7FF);
      else range(0, 0xFFF);                            // jps: offset in the page
      break;
    }
    case Cls::rel:
      for (int d = -16; d <= 15; ++d)
        if (d != -1 && d != 0) v.push_back({d, 0});
      break;
    case Cls::DAb: bits(0, 255); break;
    // Two address blocks, 0xFB0 to 0xFBF and 0xFF0 to 0xFFF, each with bits 0 to 3: 128 operands.
    case Cls::FBb: bits(0xFB0, 0xFBF); bits(0xFF0, 0xFFF); break;
    // Every fourth address from 0xFC0 to 0xFFC: 16 values.
    case Cls::FCr: range(0xFC0, 0xFFC, 4); break;
    case Cls::IrDAb: bits(0, 15); break;
  }
  return v;
}

// Classes whose value is a register number (or n) and goes into Decoded4::x rather than y.
bool isRegisterClass(Cls c) {
  return c == Cls::r || c == Cls::rp || c == Cls::rr || c == Cls::rrp || c == Cls::Irr || c == Cls::n;
}

// The tag stored in Decoded4::chain. For ld rr,#imm8, pair 0 gives kChainLoadA, pair 2 gives
// kChainLoadHL, and pairs 4 and 6 give 0.
uint8_t chainOf(Op4 op, const kor4::EncOperand ops[3]) {
  if (op == Op4::LdAImm) return kChainLoadA;
  if (op == Op4::LdRRImm) return ops[0].value == 0 ? kChainLoadA : ops[0].value == 2 ? kChainLoadHL : 0;
  if (op == Op4::AdsImm || op == Op4::AdsHL) return kChainAds;
  if (op == Op4::AdcHL) return kAfterAdc;
  if (op == Op4::SbcHL) return kAfterSbc;
  return 0;
}

BitMode bitModeOf(Cls c) {
  switch (c) {
    case Cls::DAb: return BitMode::DA;
    case Cls::FBb: return BitMode::FB;
    case Cls::FCr: return BitMode::FCL;
    case Cls::IrDAb: return BitMode::HDA;
    default: return BitMode::None;
  }
}

OpMap4 build(Core4 core4) {
  OpMap4 t;
  const kor4::Core core = core4 == Core4::K57 ? kor4::Core::K57 : kor4::Core::K56;
  // For each two-byte key (first byte << 8 | second byte), the length of the entry already stored
  // there. 0 means free, 1 means a one-byte instruction spread over the key, and 2 or more means a
  // longer form. These lengths set which entry wins a key.
  std::vector<uint8_t> lenAt(0x10000, 0);
  size_t count = 0;
  const kor4::Mnemonic* all = kor4::entries(count);
  // The named forms first: nop is kasm57's ads A,#0; ei, di, idle and stop
  // are the bit set/reset of FB2.3 (IME), FB3.2 (idle) and FB3.3 (stop) and
  // keep their names. ref last: its table addresses share bytes with
  // kasm56's one- and two-byte instructions, which keep them.
  constexpr std::string_view kFirst[] = {"nop", "ei", "di", "idle", "stop"};
  auto first = [&](std::string_view n) {
    for (std::string_view f : kFirst)
      if (n == f) return true;
    return false;
  };
  // Order of work: the kFirst names in kFirst order, then all other mnemonics in table order, then
  // ref. Earlier entries keep contested keys, as the rules at 284 show.
  std::vector<const kor4::Mnemonic*> order;
  for (std::string_view f : kFirst)
    for (size_t i = 0; i < count; ++i)
      if (all[i].name == f) order.push_back(&all[i]);
  for (size_t i = 0; i < count; ++i)
    if (!first(all[i].name) && std::string_view(all[i].name) != "ref") order.push_back(&all[i]);
  for (size_t i = 0; i < count; ++i)
    if (std::string_view(all[i].name) == "ref") order.push_back(&all[i]);

  for (const kor4::Mnemonic* m : order) {
    const kor4::Form* forms[16];
    // formOrder fills at most 16 forms of this mnemonic for the core and returns how many it
    // filled.
    const int nf = kor4::formOrder(*m, core, forms, 16);
    for (int fi = 0; fi < nf; ++fi) {
      const kor4::Form& f = *forms[fi];
      const Op4 op = opOf(m->name, f);
      // Forms mapped to Illegal produce no entries, such as the table entries and adc/sbc/sbs with
      // an immediate.
      if (op == Op4::Illegal) continue;
      const auto v0 = valuesOf(*m, f, f.opd[0], core);
      const auto v1 = valuesOf(*m, f, f.opd[1], core);
      // Every pairing of first and second operand values is packed. For example, ld r,#imm4 tries
      // 8 × 16 = 128 encodings.
      for (const kor4::EncOperand& a : v0)
        for (const kor4::EncOperand& b : v1) {
          kor4::EncOperand ops[3] = {a, b, {}};
          kor4::Packed p;
          // Combinations that pack rejects, or that pack to no bytes, are dropped.
          if (!kor4::pack(*m, f, core, ops, p) || !p.length) continue;
          Decoded4 d;
          d.op = op;
          d.len = p.length;
          d.cycles = uint8_t(kor4::cyclesOf(*m, p.length));
          d.chain = chainOf(op, ops);
          // Operands fill x and y in order. A bit operand sets both x (the bit) and y (the
          // address). If both operands write the same field, the second overwrites the first.
          for (int i = 0; i < 2; ++i) {
            const Cls c = f.opd[i];
            if (c == Cls::None) break;
            if (const BitMode bm = bitModeOf(c); bm != BitMode::None) {
              d.bm = bm;
              d.x = uint8_t(ops[i].bit);
              d.y = uint16_t(ops[i].value);
            } else if (isRegisterClass(c)) {
              d.x = uint8_t(ops[i].value);
            } else if (c == Cls::Imm4 || c == Cls::Imm8 || c == Cls::DA || c == Cls::ADR || c == Cls::rel) {
              d.y = uint16_t(ops[i].value);
            }
          }
          // kasm57's table byte has no room for bit 0 of the address; kasm56's holds it all.
          if (op == Op4::Ref && core == kor4::Core::K57) d.y = uint16_t(ops[0].value & 0xFE);
          // The map is keyed by the first two bytes. A one-byte instruction claims every key
          // beginning with its byte, but only keys still free. A longer form takes keys that are
          // free or hold a one-byte entry, but never one held by an earlier longer form. For
          // example, a two-byte 83 05 placed after a one-byte 83 owns key 0x8305, while 0x8300 to
          // 0x8304 stay one-byte.
          const int first = p.bytes[0] << 8;
          if (p.length == 1) {
            for (int k = 0; k < 256; ++k)
              if (!lenAt[first | k]) t.e[first | k] = d, lenAt[first | k] = 1;
          } else {
            const int key = first | p.bytes[1];
            if (lenAt[key] <= 1) t.e[key] = d, lenAt[key] = p.length;
          }
          // Set once any combination packs, so an empty map stays not ok.
          t.ok = true;
        }
    }
  }
  return t;
}

}  // namespace

// The first call builds both maps, one after the other, as function-local statics. Every later
// call returns the same objects.
const OpMap4& kor4Map(Core4 core) {
  static const OpMap4 m57 = build(Core4::K57);
  static const OpMap4 m56 = build(Core4::K56);
  return core == Core4::K57 ? m57 : m56;
}

}  // namespace korsim
