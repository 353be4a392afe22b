// Directives that put bytes or locations into a section: data, floating-point numbers,
// strings, blocks, reserved space, alignment, origins, vectors and the ROM size.
#include <charconv>
#include <cstring>

#include "tools/asm/core/context.h"

namespace kasm {

// Stores the low `width` bytes of v, most significant first, with a relocation entry.
void Assembler::addBytes(uint32_t v, int width, const Operand& op) {
  // Offset of the first new byte within the statement's code; the relocation entry points at it.
  int at = static_cast<int>(st_.code.size());
  // Writes the most significant byte first and drops the higher bytes: v = 0x12345678 with width 2
  // gives 0x56, 0x78.
  for (int i = width - 1; i >= 0; --i) {
    st_.code.push_back(static_cast<uint8_t>(v >> (8 * i)));
    st_.attr.push_back(0);
  }
  // The relocation kind follows the width: one byte is low, two is a high-low word, and any other
  // width is long. Absolute operands get no entry.
  if (op.reloc != kAbsolute)
    relocate(width == 1 ? kor::obj::kRelLow : width == 2 ? kor::obj::kRelWordHL : kor::obj::kRelLong, at, op);
}

void Assembler::dirData(const DirInfo& d, const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  st_.elemSize = d.param;
  // The size comes from the operand count alone, so pass 1 knows it without evaluating anything:
  // three operands of width 2 give 6 bytes.
  stmtSize_ = static_cast<uint32_t>(st.ops.size() * static_cast<size_t>(d.param));
  if (pass_ == 1) return;
  for (const TokenList& t : st.ops) {
    Operand op = evaluate(t);
    // A bad operand stops the loop; the resize below pads the remaining elements with zeros so the
    // code still matches stmtSize_.
    if (badDataForm(op)) { error(Err::BadValue); break; }
    if (op.form == Form::None) { error(Err::OperandSyntaxParsing); break; }
    addBytes(static_cast<uint32_t>(op.value), d.param, op);
  }
  st_.code.resize(stmtSize_, 0);
  st_.attr.resize(stmtSize_, 0);
}

void Assembler::dirFloat(const DirInfo& d, const Stmt& st) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  st_.elemSize = d.param;
  stmtSize_ = static_cast<uint32_t>(st.ops.size() * static_cast<size_t>(d.param));
  if (pass_ == 2) {
    for (const TokenList& t : st.ops) {
      std::string text;
      // The tokens of one operand are joined back into text for std::from_chars, which does not
      // accept a leading plus sign; that is why one is skipped below.
      for (const Token& k : t) text += k.text;
      double v = 0;
      const char* b = text.data();
      const char* e = b + text.size();
      if (b != e && *b == '+') ++b;
      auto [p, ec] = std::from_chars(b, e, v);
      if (text.empty() || ec != std::errc() || p != e) {
        if (ec == std::errc::result_out_of_range && p == e) {
          // keep the saturated value
        } else {
          error(Err::IllegalOperandSyntax);
          break;
        }
      }
      uint64_t bits;
      // Width 4 narrows the value to float and stores its 32-bit pattern, and any other width
      // stores the 8-byte double pattern. The loop below writes the pattern most significant byte
      // first.
      if (d.param == 4) {
        float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        bits = u;
      } else {
        std::memcpy(&bits, &v, 8);
      }
      for (int i = d.param - 1; i >= 0; --i) {
        st_.code.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        st_.attr.push_back(0);
      }
    }
    // Pads with zeros after an operand error so the statement keeps the size computed from its
    // operand count.
    st_.code.resize(stmtSize_, 0);
    st_.attr.resize(stmtSize_, 0);
  }
}

void Assembler::dirString(const DirInfo& d, const Stmt& st, const Line&) {
  if (st.ops.empty()) { error(Err::OperandCountMismatch); return; }
  std::vector<uint8_t> bytes;
  bool stop = false;
  for (const TokenList& t : st.ops) {
    if (stop) break;
    if (t.size() == 1 && t[0].kind == Tok::String) {
      std::string s = unescape(t[0].text);
      if (d.id == D::Sdb) {
        // sdb expands tabs to the next multiple of 8, counting columns from the string token's
        // column plus 2. Example: a token at column 10 starts the count at 12, so a tab there
        // becomes 4 spaces and the count reaches 16.
        unsigned count = static_cast<unsigned>(t[0].column) + 2;
        for (char c : s) {
          if (c == '\t') {
            unsigned k = 8 - count % 8;
            bytes.insert(bytes.end(), k, ' ');
            count += k;
          } else {
            bytes.push_back(static_cast<uint8_t>(c));
            ++count;
          }
        }
      } else {
        bytes.insert(bytes.end(), s.begin(), s.end());
        if (d.id == D::Asciz) bytes.push_back(0);
      }
      continue;
    }
    // Only sdb accepts an operand that is not a lone string; for the other directives an error
    // ends the whole statement.
    if (d.id != D::Sdb) {
      error(Err::IllegalOperandSyntax);
      stop = true;
      break;
    }
    // An expression in sdb gives one byte.
    size_t at = bytes.size();
    // The byte is reserved in both passes so pass 1 counts it; its value and relocation are filled
    // in only in pass 2.
    bytes.push_back(0);
    if (pass_ == 2) {
      Operand op = evaluate(t);
      if (badDataForm(op) || op.form == Form::None) {
        error(Err::BadValue);
        stop = true;
        break;
      }
      bytes[at] = static_cast<uint8_t>(op.value);
      if (op.reloc != kAbsolute) relocate(kor::obj::kRelLow, static_cast<int>(at), op);
    }
  }
  // Strings need no evaluation, so pass 1 gets the same size from the unescaped text.
  stmtSize_ = static_cast<uint32_t>(bytes.size());
  if (pass_ == 2) {
    st_.code = std::move(bytes);
    st_.attr.assign(st_.code.size(), 0);
  }
}

void Assembler::dirBlock(const DirInfo& d, const Stmt& st) {
  if (st.ops.empty() || st.ops.size() > 2) { error(Err::OperandCountMismatch); return; }
  Operand cnt = evaluate(st.ops[0]);
  if (cnt.form != Form::Value || cnt.reloc != kAbsolute) {
    error(Err::BadValue);
    return;
  }
  // The product is formed in 64 bits so a large count cannot wrap: a count of 40000 with width 2
  // gives 80000, which exceeds 65534, warns, and becomes 65535.
  uint64_t size = static_cast<uint64_t>(static_cast<uint32_t>(cnt.value)) * static_cast<uint64_t>(d.param);
  if (size > 65534) {
    warning(Warn::BlockSizeTooLarge);
    size = 65535;
  }
  uint32_t fill = 0;
  if (st.ops.size() == 2) {
    Operand f = evaluate(st.ops[1]);
    // A bad fill is reported, but its value is still used.
    if (f.form != Form::Value || f.reloc != kAbsolute) error(Err::BadValue);
    fill = static_cast<uint32_t>(f.value);
  }
  st_.block = true;
  st_.blockSize = static_cast<uint32_t>(size);
  // A width-1 block repeats one byte; otherwise the low 16 bits are stored high byte first, so
  // fill 0x1234 gives 0x12, 0x34.
  if (d.param == 1) st_.fill = {static_cast<uint8_t>(fill)};
  else st_.fill = {static_cast<uint8_t>(fill >> 8), static_cast<uint8_t>(fill)};
  stmtSize_ = static_cast<uint32_t>(size);
}

// ---- locations: the operand count was checked by the caller ------------------------------

void Assembler::dirDs(const Stmt& st) {
  Operand op = evaluate(st.ops[0]);
  // After an error the directive still goes on with size 0: the label is defined at the current
  // location and the location does not move.
  if (badDataForm(op) || isForm(op, {Form::Register, Form::RegisterBit, Form::ValueBit}) ||
      op.reloc != kAbsolute)
    error(Err::BadValue);
  uint32_t size = op.form == Form::Value && op.reloc == kAbsolute ? static_cast<uint32_t>(op.value) : 0;
  defineLabel(st, kDsLabel, cur_, sec().loc);
  st_.address = sec().loc;
  sec().loc += size;
  // The section is marked dirty only when space was actually reserved.
  if (size) sections_[cur_].dirty = true;
  st_.control = kor::obj::kReserve;
  st_.controlValue = size;
}

void Assembler::dirAlign(const Stmt& st) {
  Operand op = evaluate(st.ops[0]);
  uint32_t a = static_cast<uint32_t>(op.value);
  // The alignment must fit in one byte, since st_.value stores it in one.
  if (op.form != Form::Value || op.reloc != kAbsolute || a == 0 || a > 255) {
    error(Err::BadValue);
    return;
  }
  uint32_t loc = sec().loc;
  // Rounds up to the next multiple: loc 0x103 with alignment 4 leaves remainder 3 and moves loc to
  // 0x104. A location that is already aligned stays where it is.
  uint32_t r = loc % a;
  if (r) sec().loc = loc + (a - r);
  st_.control = kor::obj::kAlign;
  st_.controlValue = a;
  st_.value = {static_cast<uint8_t>(a)};
}

void Assembler::dirOrg(const Stmt& st) {
  Operand op = evaluate(st.ops[0]);
  // Relocatable targets are accepted; only external ones are refused.
  if (op.form != Form::Value || op.reloc == kExternal) {
    error(Err::BadValue);
    return;
  }
  uint32_t a = static_cast<uint32_t>(op.value);
  // Moving backwards is an error in every pass, or only in pass 2 when the target sets
  // orgBelowPass2Only. Either way the location is still set.
  if (a < sec().loc) {
    if (t_.orgBelowPass2Only) {
      if (pass_ == 2) error(Err::ErrorOrgAddress);
    } else {
      error(Err::NotAvailableAddress);
    }
  }
  sec().loc = a;
  // An origin makes the section's type direct.
  sec().type = kor::obj::kSecDirect;
  st_.address = a;
  st_.control = kor::obj::kOrigin;
  st_.controlValue = a;
}

void Assembler::dirVector(const Stmt& st) {
  Operand a = evaluate(st.ops[0]);
  Operand v = evaluate(st.ops[1]);
  if (a.form != Form::Value || v.form != Form::Value) {
    error(Err::BadValue);
    return;
  }
  sec().loc = static_cast<uint32_t>(a.value);
  // The statement's location is replaced by the vector address, so its two bytes are placed there
  // rather than where the statement began.
  stmtLoc_ = sec().loc;
  st_.address = stmtLoc_;
  st_.control = kor::obj::kOrigin;
  st_.controlValue = stmtLoc_;
  st_.elemSize = 2;
  stmtSize_ = 2;
  // Pass 1 sets only the size; the word is stored in pass 2, high byte first.
  if (pass_ == 2) addBytes(static_cast<uint32_t>(v.value), 2, v);
}

void Assembler::dirRomsize(const Stmt& st) {
  Operand a = evaluate(st.ops[0]);
  if (a.form != Form::Value || a.reloc) {
    error(Err::BadValue);
    return;
  }
  // Only pass 1 takes the operand, and pass 2 reuses pass 1's value. The four bytes of st_.value
  // are low byte first, unlike addBytes: 0x10000 gives 00, 00, 01, 00.
  if (pass_ == 1) romSize_ = static_cast<uint32_t>(a.value);
  uint32_t v = romSize_;
  st_.value = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}

}  // namespace kasm
