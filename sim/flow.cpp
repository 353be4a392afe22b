/*
 * Classifies the instruction at a program address as a conditional branch, a skip, a call or a
 * return, and for calls with a fixed destination also gives the target address. flowAt uses the
 * KOR4 decoder while the engine's target is a KOR4 one, and the KOR8 dispatch table otherwise.
 * Both read only the engine's program images. A KOR8 address carries its bank above bit 15; a KOR4
 * address always reads bank 0.
 */
#include "sim/flow.h"

#include "sim/kor4/cpu4.h"

namespace korsim {

namespace {

Flow kor8Flow(Engine& e, uint32_t address) {
  const std::vector<uint8_t>& code = e.program(int(address >> 16));
  const uint16_t a = uint16_t(address);
  auto byte = [&](int k) { return code[uint16_t(a + k)]; };
  const DispatchTable& table = kor8Dispatch(e.cpu().reduced());
  const uint8_t opc = byte(0), b1 = byte(1);
  // For opcodes marked split, the low two bits of the second byte pick the entry.
  const OpInfo& in = table.split[opc] ? table.e[opc][b1 & 3] : table.e[opc][0];
  const int cc = opc >> 4;  // condition field of jp cc / jr cc: 0 never, 8 always
  Flow f;
  switch (in.op) {
    case Op::Jp:
      if (in.kind != 21 && in.kind != 5 && cc != 0 && cc != 8) f.kind = Flow::Kind::Branch;
      break;
    case Op::Jr:
      if (in.kind != 6 && cc != 0 && cc != 8) f.kind = Flow::Kind::Branch;
      break;
    case Op::Djnz: case Op::Btjrf: case Op::Btjrt: case Op::Cpije: case Op::Cpijne:
      f.kind = Flow::Kind::Branch;
      break;
    case Op::Call:
      f.kind = Flow::Kind::Call;
      if (in.kind == 21) {
        f.hasTarget = true;
        // The target keeps the caller's bank bits and takes bytes 1-2 high byte first: a call at
        // 10200 with bytes 12 34 targets 11234.
        f.target = (address & 0x30000) | uint32_t(b1 << 8 | byte(2));
      } else if (in.form == 0xD4) {  // through the word at a page-0 address
        f.hasTarget = true;
        // The destination word sits at a page-0 address, high byte first; the second byte's
        // address wraps within page 0.
        f.target = (address & 0x30000) | uint32_t(code[b1] << 8 | code[uint8_t(b1 + 1)]);
      }
      break;
    case Op::Ret: case Op::Iret: f.kind = Flow::Kind::Return; break;
    default: break;
  }
  return f;
}

Flow kor4Flow(Engine& e, Cpu4& cpu, uint32_t address) {
  const std::vector<uint8_t>& code = e.program(0);
  const uint16_t a = uint16_t(address);
  const Decoded4& d = kor4Map(cpu.core()).e[code[a] << 8 | code[uint16_t(a + 1)]];
  Flow f;
  switch (d.op) {
    case Op4::CpseRImm: case Op4::CpseHLImm: case Op4::CpseAR: case Op4::CpseAHL: case Op4::CpseEAHL:
    case Op4::CpseEARR: case Op4::Btst: case Op4::Btsf: case Op4::Btstz: case Op4::BtstC:
    case Op4::AdsImm: case Op4::AdsEAImm: case Op4::AdsHL: case Op4::AdsEARR: case Op4::AdsRREA:
    case Op4::SbsHL: case Op4::SbsEARR: case Op4::SbsRREA: case Op4::DecsR: case Op4::DecsRR:
    case Op4::IncsR: case Op4::IncsDA: case Op4::IncsHL: case Op4::IncsRR:
    case Op4::Ldi: case Op4::Ldd: case Op4::Xchi: case Op4::Xchd:
      f.kind = Flow::Kind::Skip;
      break;
    case Op4::Call: case Op4::Lcall:
      f.kind = Flow::Kind::Call;
      f.hasTarget = true;
      // For three-byte forms, the third code byte supplies the low bits of the destination.
      f.target = uint32_t(d.y | (d.len == 3 ? code[uint16_t(a + 2)] : 0));
      break;
    case Op4::Calls:
      f.kind = Flow::Kind::Call;
      f.hasTarget = true;
      // Only the low 11 bits of the decoded field are kept as the destination.
      f.target = d.y & 0x7FF;
      break;
    case Op4::Ref: {
      // The referenced two-byte entry is examined. Top bits 01 make it a call with a 14-bit
      // destination; any other entry reports no flow.
      const uint8_t t0 = code[d.y & 0xFFFF], t1 = code[uint16_t(d.y + 1)];
      if ((t0 & 0xC0) == 0x40) {  // tcall
        f.kind = Flow::Kind::Call;
        f.hasTarget = true;
        f.target = uint32_t((t0 & 0x3F) << 8 | t1);
      }
      break;
    }
    case Op4::Ret: case Op4::Sret: case Op4::Iret: f.kind = Flow::Kind::Return; break;
    default: break;
  }
  return f;
}

}  // namespace

Flow flowAt(Engine& e, uint32_t address) {
  if (Cpu4* k = e.cpu4()) return kor4Flow(e, *k, address);
  return kor8Flow(e, address);
}

}  // namespace korsim
