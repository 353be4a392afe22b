// Builds the core's opcode map by decoding every opcode with the assembler's
// instruction table, so the encoding and the cycle counts have a single source.
#include <cstring>
#include <string_view>

#include "sim/cpu.h"
#include "tools/asm/kor8/decode.h"

namespace korsim {

namespace {

// Pairs a mnemonic, spelled as in the assembler's table, with the simulator's operation class.
// opOfMnemonic searches kOps front to back and stops at the first match, so the entries need no
// particular order.
struct NameOp {
  const char* name;
  Op op;
};

constexpr NameOp kOps[] = {
    {"adc", Op::Adc},       {"add", Op::Add},       {"and", Op::And},       {"band", Op::Band},
    {"bcp", Op::Bcp},       {"bitc", Op::Bitc},     {"bitr", Op::Bitr},     {"bits", Op::Bits},
    {"bor", Op::Bor},       {"btjrf", Op::Btjrf},   {"btjrt", Op::Btjrt},   {"bxor", Op::Bxor},
    {"call", Op::Call},     {"ccf", Op::Ccf},       {"clr", Op::Clr},       {"com", Op::Com},
    {"cp", Op::Cp},         {"cpije", Op::Cpije},   {"cpijne", Op::Cpijne}, {"da", Op::Da},
    {"dec", Op::Dec},       {"decw", Op::Decw},     {"di", Op::Di},         {"div", Op::Div},
    {"djnz", Op::Djnz},     {"ei", Op::Ei},         {"enter", Op::Enter},   {"exit", Op::Exit},
    {"idle", Op::Idle},     {"inc", Op::Inc},       {"incw", Op::Incw},     {"iret", Op::Iret},
    {"jp", Op::Jp},         {"jr", Op::Jr},         {"ld", Op::Ld},         {"ldb", Op::Ldb},
    {"ldc", Op::Ldc},       {"ldcd", Op::Ldcd},     {"ldci", Op::Ldci},     {"ldcpd", Op::Ldcpd},
    {"ldcpi", Op::Ldcpi},   {"lde", Op::Lde},       {"lded", Op::Lded},     {"ldei", Op::Ldei},
    {"ldepd", Op::Ldepd},   {"ldepi", Op::Ldepi},   {"ldw", Op::Ldw},       {"mult", Op::Mult},
    {"next", Op::Next},     {"nop", Op::Nop},       {"or", Op::Or},         {"pop", Op::Pop},
    {"popud", Op::Popud},   {"popui", Op::Popui},   {"push", Op::Push},     {"pushud", Op::Pushud},
    {"pushui", Op::Pushui}, {"rcf", Op::Rcf},       {"ret", Op::Ret},       {"rl", Op::Rl},
    {"rlc", Op::Rlc},       {"rr", Op::Rr},         {"rrc", Op::Rrc},       {"sb0", Op::Sb0},
    {"sb1", Op::Sb1},       {"sbc", Op::Sbc},       {"scf", Op::Scf},       {"sra", Op::Sra},
    {"srp", Op::Srp},       {"srp0", Op::Srp0},     {"srp1", Op::Srp1},     {"stop", Op::Stop},
    {"sub", Op::Sub},       {"swap", Op::Swap},     {"tcm", Op::Tcm},       {"tm", Op::Tm},
    {"wfi", Op::Wfi},       {"xor", Op::Xor},
};

// Mnemonics of the reduced-instruction cores (kasm86); `call` loses its
// immediate form there.
constexpr const char* kReduced[] = {
    "adc", "add", "and", "call", "ccf", "clr", "com", "cp", "dec", "di", "ei", "idle", "inc", "iret",
    "jp", "jr", "ld", "ldc", "ldcd", "ldci", "lde", "lded", "ldei", "nop", "or", "pop", "push", "rcf",
    "ret", "rl", "rlc", "rr", "rrc", "sbc", "scf", "sra", "stop", "sub", "tcm", "tm", "xor",
};

// Decodes every opcode once for each value of the next byte's low two bits. A slot keeps OpInfo's
// defaults (Op::Illegal, length 1, 4 cycles) in three cases: no probed byte pair decodes for it,
// the simulator has no operation for its mnemonic, or the reduced set leaves it out.
DispatchTable build(bool reduced) {
  DispatchTable t;
  const kor8::InstructionSet& set = kor8::kor8Set();
  for (int opc = 0; opc < 256; ++opc) {
    for (int low = 0; low < 4; ++low) {
      kor8::Decoded d;
      bool found = false;
      // Any byte with the wanted low bits will do; some values are no
      // instruction (an odd pair, for instance), so try a few.
      for (int k = 0; k < 64 && !found; ++k) {
        // The second byte keeps `low` in bits 0-1 and walks bits 2-7 through all 64 values. The
        // last two bytes stay zero, so decode always gets four bytes, even for a short
        // instruction.
        uint8_t bytes[4] = {uint8_t(opc), uint8_t(k << 2 | low), 0, 0};
        found = kor8::decode(set, bytes, 4, d);
      }
      if (!found || !d.mnemonic || !d.form) continue;
      std::string_view name = d.mnemonic->name;
      if (reduced) {
        bool in = false;
        for (const char* r : kReduced) in = in || name == r;
        // Besides dropping every mnemonic outside kReduced, the reduced core loses the call form
        // whose opcode is D4.
        if (!in || (name == "call" && d.form->opcode == 0xD4)) continue;
      }
      Op op = opOfMnemonic(name);
      if (op == Op::Illegal) continue;
      OpInfo& e = t.e[opc][low];
      e.op = op;
      e.kind = d.form->kind;
      e.len = d.length;
      e.form = d.form->opcode;
      e.cycles = uint8_t(kor8::cyclesOf(*d.mnemonic, d.length));
      // ok turns true with the first filled slot, so it is false only for a table holding no
      // instruction at all.
      t.ok = true;
    }
  }
  // An opcode is split when any of slots 1-3 differs from slot 0 in operation, kind, length or
  // form; cycles are not compared. For example, bitr and bits share an opcode and differ in bit 0,
  // so that opcode is split and the core must read the next byte before it knows the form.
  for (int opc = 0; opc < 256; ++opc)
    for (int low = 1; low < 4; ++low) {
      const OpInfo &a = t.e[opc][0], &b = t.e[opc][low];
      if (a.op != b.op || a.kind != b.kind || a.len != b.len || a.form != b.form) t.split[opc] = true;
    }
  return t;
}

}  // namespace

// A name missing from kOps gives Op::Illegal, and build then treats that decode as no instruction.
Op opOfMnemonic(std::string_view name) {
  for (const NameOp& n : kOps)
    if (name == n.name) return n.op;
  return Op::Illegal;
}

// Both variants are function-local statics. Both are built on the first call, whichever variant
// that call asks for, and each returned reference stays valid for the rest of the program.
const DispatchTable& kor8Dispatch(bool reduced) {
  static const DispatchTable full = build(false);
  static const DispatchTable red = build(true);
  return reduced ? red : full;
}

}  // namespace korsim
