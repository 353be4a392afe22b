/*
 * Turns the linker replay's debugging records into two symbol outputs held in memory. SitWriter
 * appends lines of the text symbol information file, and CoffBuilder appends COFF line-number and
 * symbol entries. SitWriter::start must come first, since it replaces the text with its header.
 * Each LINE entry leaves a blank code field at the offset kept in pending_, and the next code()
 * call fills that field with the statement's bytes in hex.
 */
#include "tools/link/symbol_output.h"

#include "tools/common/paths.h"
#include "tools/link/linker_internal.h"

namespace kor::link::internal {

// COFF storage classes and section numbers of the debug file's symbols.
enum CoffClass : uint8_t {
  kCoffExternal = 2,
  kCoffStructMember = 8,
  kCoffStructTag = 10,
  kCoffUnionMember = 11,
  kCoffUnionTag = 12,
  kCoffEnumTag = 15,
  kCoffEnumMember = 16,
  kCoffBlock = 100,         // .bs / .be
  kCoffFunction = 101,      // .fs / .fe
  kCoffEndOfStruct = 102,   // .se
  kCoffFile = 103,
};
constexpr int16_t kCoffText = 1, kCoffAbsolute = -1, kCoffDebugOnly = -2;

// Assigns rather than appends, so any text recorded before start() is dropped.
void SitWriter::start() {
  text_ = "260691KLO\nFORMULA 1, (PROGRAM)(ADDRESS)\nFORMULA 2, (DATA)(ADDRESS)\n";
}

bool SitWriter::record(const obj::Record& r, uint32_t at, uint32_t memberStart,
                       const GlobalValue& global) {
  switch (r.id) {
    case obj::kDebugSourceFile: {
      std::string fn = fileName(toSlash(r.text));
      // Cuts at the last dot unless there is no dot or the dot is the first character: "main.c"
      // gives "main", while ".cfg" stays whole.
      std::string base = fn.substr(0, fn.rfind('.') == std::string::npos || fn.rfind('.') == 0
                                          ? fn.size() : fn.rfind('.'));
      text_ += fmt("%s %s, %s\n", "MODULE", base.c_str(), r.text.c_str());
      break;
    }
    case obj::kDebugLine:
      text_ += fmt("%s %d:0x%X, %u, ", "LINE", 1, at, r.line);
      // A second LINE before code() moves this offset on and leaves the earlier line's field
      // blank.
      pending_ = text_.size();
      text_ += std::string(kCodeField, ' ');
      text_ += '\n';
      break;
    case obj::kDebugMacroCall:
      text_ += fmt("%s %s %d:0x%X, %u\n", "MACRO", r.text.c_str(), 1, at, r.line);
      break;
    case obj::kDebugSymbol: {
      uint32_t t = r.kind;
      int formula = (t & obj::kDebugRam) ? 2 : 1;
      t &= ~uint32_t(obj::kDebugRam);
      switch (t) {
        case obj::kDebugPublicLabel:
          // A public label shows its final value from `global`; a plain label is its record offset
          // plus the start of its section member.
          text_ += fmt("%s %s, %d:%u:0x%x\n", "GLOBAL", r.text.c_str(), formula, r.line,
                       global(r.text));
          break;
        case obj::kDebugLabel:
          text_ += fmt("%s %s, %d:%u:0x%x\n", "LABEL", r.text.c_str(), formula, r.line,
                       r.value + memberStart);
          break;
        case obj::kDebugConstant: text_ += fmt("%s %s, 0x%x\n", "CONSTANT", r.text.c_str(), r.value); break;
        case obj::kDebugRegister: text_ += fmt("%s %s, 0x%x\n", "REG", r.text.c_str(), r.value); break;
        case obj::kDebugBit: text_ += fmt("%s %s, 0x%x\n", "BIT", r.text.c_str(), r.value); break;
        default: return false;
      }
      break;
    }
    default:
      break;
  }
  return true;
}

void SitWriter::code(const std::vector<uint8_t>& bytes) {
  // When the bytes are empty, the entry stays pending and a later call can still fill it.
  if (pending_ == std::string::npos || bytes.empty()) return;
  // The field holds 37 characters: as many whole bytes as fit, never more.
  std::string digits;
  // Each byte takes two digits, so the 37 characters hold 18 bytes and leave one space.
  for (size_t i = 0; i < bytes.size() && digits.size() + 2 <= kCodeField; ++i)
    digits += fmt("%02X", bytes[i]);
  // The replacement has the same length as the text it covers, so the line keeps its length and
  // its newline.
  text_.replace(pending_, digits.size(), digits);
  pending_ = std::string::npos;
}

void CoffBuilder::record(const obj::Record& r, uint32_t at) {
  switch (r.id) {
    case obj::kCompilerLine:
      line(at, uint16_t(r.value));
      break;
    case obj::kCompilerFuncStart:
      // A COFF line entry numbered 0 holds a symbol index. The index is taken before .fs is added,
      // so it points at that .fs.
      line(uint32_t(symbolIndex()), 0);
      symbol(".fs", at, kCoffText, 0, kCoffFunction);
      break;
    case obj::kCompilerFuncEnd:
      symbol(".fe", at, kCoffText, 0, kCoffFunction);
      break;
    case obj::kCompilerBlockStart:
      symbol(".bs", at, kCoffText, 0, kCoffBlock);
      break;
    case obj::kCompilerBlockEnd:
      symbol(".be", at, kCoffText, 0, kCoffBlock);
      break;
    case obj::kCompilerScopeEnd:
      symbol(".se", 0, kCoffText, 0, kCoffEndOfStruct);
      break;
    case obj::kCompilerFile: {
      auto aux = fileAux(r.text);
      symbol(".file", 0, kCoffDebugOnly, 0, kCoffFile, &aux);
      break;
    }
    case obj::kCompilerStructTag:
    case obj::kCompilerEnumTag:
    case obj::kCompilerUnionTag: {
      uint8_t cls = r.id == obj::kCompilerStructTag  ? kCoffStructTag
                    : r.id == obj::kCompilerUnionTag ? kCoffUnionTag
                                                     : kCoffEnumTag;
      symbol(r.text, r.value, kCoffAbsolute, 0, cls);
      break;
    }
    case obj::kCompilerStructMember:
    case obj::kCompilerMemberEnd: {
      obj::CompilerStruct cs;
      obj::decodeCompilerStruct(r.bytes, cs);
      // Operand 3 is the type, operand 4 the storage class.
      uint8_t cls = cs.op4;
      bool member = cls == kCoffStructMember || cls == kCoffUnionMember || cls == kCoffEnumMember;
      uint32_t value = cs.value;
      // Externals get the current address added. Members are absolute values, and all other
      // symbols lie in the text section.
      if (cls == kCoffExternal) value += at;
      symbol(cs.name, value, member ? kCoffAbsolute : kCoffText, cs.op3, cls);
      break;
    }
    default:
      break;
  }
}

}  // namespace kor::link::internal
