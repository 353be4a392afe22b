// The assembler context: the state of one run and the operations of the statement loop.
#pragma once

#include <cstdarg>
#include <initializer_list>

#include "tools/asm/core/internal.h"

namespace kasm {

void tokenizeLine(Line& line, long lineNo);
void buildStatement(const Line& line, Stmt& st);
void buildHead(const Line& line, Stmt& st);
void buildOperands(const Line& line, Stmt& st);
bool skipOperands(const Line& line, Stmt& st);
std::string unescape(std::string_view s);
uint32_t numberValue(std::string_view s, int radix, bool& bad, bool& binaryWarning);

// Identifies each directive; the handlers branch on it, as dirString does to tell D::Sdb and
// D::Asciz apart from plain strings.
enum class D : uint8_t {
  Data, Float, Ascii, Asciz, Sdb, Block, Ds, Align, Org, Vector, Equ, RamEqu, RamRange, RamOrg, RamDs,
  Reg, Bit, Defvar, Setvar, Extern, Global, Section, Romsize, Radix, If, Ifdef, Ifndef, Else, Endif,
  Macro, Endm, Include, End, Lib, Endlib, List, Eject, Title,
};

enum LabelUse : uint8_t { kIgnored = 0, kLocation = 1, kRequired = 2 };

// One row of the directive table that findDirective returns. For the data directives, param is the
// element width in bytes: dirData multiplies it by the operand count, dirFloat stores a float when
// it is 4 and a double otherwise, and dirBlock writes one fill byte when it is 1 and two
// otherwise.
struct DirInfo {
  const char* name;
  D id;
  Mode mode;
  LabelUse label;
  int param;
};

// Operand forms the directives check.
inline bool isForm(const Operand& op, std::initializer_list<Form> forms) {
  // A linear scan of the listed forms, so an empty list gives false.
  for (Form f : forms)
    if (op.form == f) return true;
  return false;
}

// Forms a data operand may not take: the indirect, immediate, indexed and indirect-bit forms.
// dirData, the sdb expressions and dirDs reject them, and dirDs also rejects the register and bit
// forms.
inline bool badDataForm(const Operand& op) {
  return isForm(op, {Form::IndirectRegister, Form::IndirectValue, Form::Immediate, Form::Indexed, Form::IndirectBit});
}

// True only for a list of exactly one token, and that token a name.
inline bool singleName(const TokenList& t) { return t.size() == 1 && t[0].kind == Tok::Name; }

class Assembler : public Services {
 public:
  Assembler(const Target& t, const Options& o, SourceFiles& f, std::string source, int64_t time);
  Outputs run();
  // Keeps the address of the sink, not a copy, so the ListSink must stay alive while the list is
  // being written.
  void setListSink(const ListSink* sink) { listSink_ = sink; }

  // Services for the instruction set.
  int pass() const override { return pass_; }
  // The location counter of the current section, the one cur_ selects.
  uint32_t location() const override { return sec().loc; }
  int currentSection() const override { return cur_; }
  bool sectionIsFixed(int s) const override;
  uint32_t romSize() const override { return romSize_; }
  Operand evaluate(const TokenList& tokens) override;
  Operand evaluateExpression(const TokenList& tokens) override;
  std::optional<SymbolInfo> findSymbol(std::string_view name) const override;
  void error(Err e) override;
  void replaceError(Err e) override;
  void errorRaw(int targetNo) override;
  // A pending error is held as its nonzero target number, so zero means no error is pending.
  bool hasError() const override { return pendingError_ != 0; }
  void warning(Warn w) override;
  void emit(uint8_t code, uint8_t attribute) override;
  void relocate(uint8_t kind, int byteOffset, const Operand& op) override;
  void rawRecord(std::span<const uint8_t> bytes) override;

 private:
  friend struct Eval;
  // ---- passes and statements
  void startOutputs();
  void addFixedSections();
  void runPass(int p);
  void runPassTwo();
  uint32_t finishObject();
  void reportErrorTotal();
  void resetPass();
  bool nextLine(Line& line, bool& fromMacro, bool& hadEol);
  // Defined and used in assembler.cpp only: inlined into the statement loop (pass speed).
  [[gnu::always_inline]] inline void statement(Line& line, bool fromMacro, bool hadEol);
  void handle(const Stmt& st, const Line& line, bool fromMacro, bool& isEnd);
  void defineLabel(const Stmt& st, int kind, int section, uint32_t value, bool checkValue = true);
  std::string localName(std::string_view name) const;
  void renameLocals(Stmt& st);
  void finishStatement(const Line& line, const Stmt& st);
  void listStatement(const Line& line);
  void writeObjectRecords();
  // The steps of writeObjectRecords, defined and used in object_records.cpp only.
  inline void writeDebugRecords();
  inline void writeControl();
  inline void writeBlockRecords(bool listed);
  inline void writeCodeRecords(bool listed);
  void reportPending(const std::string& text);
  void reportError(int targetNo, const std::string& text);
  void reportWarning(int targetNo, const std::string& text);
  void fatal(const std::string& msg, int status = 1);
  void checkMaxErrors();
  void endOfMainFile();

  // ---- directives
  const DirInfo* findDirective(std::string_view name) const;
  void directive(const DirInfo& d, const Stmt& st, const Line& line);
  void dirData(const DirInfo& d, const Stmt& st);
  void dirString(const DirInfo& d, const Stmt& st, const Line& line);
  void dirFloat(const DirInfo& d, const Stmt& st);
  void dirBlock(const DirInfo& d, const Stmt& st);
  void dirDs(const Stmt& st);
  void dirAlign(const Stmt& st);
  void dirOrg(const Stmt& st);
  void dirVector(const Stmt& st);
  void dirRomsize(const Stmt& st);
  void dirRamRange(const Stmt& st);
  void dirRamOrg(const Stmt& st);
  void dirRamDs(const Stmt& st);
  void dirLib(const Stmt& st);
  void dirList(const Stmt& st);
  void dirEqu(const DirInfo& d, const Stmt& st, bool ram);
  void dirRegBit(const Stmt& st, bool bit);
  void dirDefvar(const Stmt& st);
  void dirSetvar(const Stmt& st);
  void dirExtern(const Stmt& st);
  void dirGlobal(const Stmt& st);
  void dirSection(const Stmt& st);
  void dirRadix(const Stmt& st);
  void dirIf(const DirInfo& d, const Stmt& st);
  void dirMacro(const Stmt& st);
  void dirInclude(const Stmt& st);
  void compilerDirective(int which, const Stmt& st);
  void macroCall(int macro, const Stmt& st, const Line& line);
  bool labelAt(const Stmt& st, uint32_t value);  // location label of a directive
  std::string symbolName(const Stmt& st);
  int readMode(const TokenList& t);

  // ---- helpers
  Section& sec() { return sections_[cur_]; }
  const Section& sec() const { return sections_[cur_]; }
  void countUse(Symbol* s);
  void addBytes(uint32_t v, int width, const Operand& op);
  bool listingOn() const;
  const std::string& currentDisplay() const;
  long currentLine() const;

  const Target& t_;
  // Options are held by value, but t_ and files_ are references, so the Target and the SourceFiles
  // must outlive the Assembler.
  Options o_;
  SourceFiles& files_;
  std::string source_, listPath_, objPath_;
  // The list goes to listSink_ (when set) in pieces of about kListPiece bytes; positions
  // in the list file count what was handed over already.
  static constexpr size_t kListPiece = 1 << 16;
  const ListSink* listSink_ = nullptr;
  // Bytes of the list already handed to listSink_.
  uint64_t listFlushed_ = 0;
  void flushList();
  // Position in the list file of offset inPiece within the text about to be appended: bytes handed
  // over, plus bytes buffered in out_.list, plus the offset. Example: two pieces of 65536 bytes
  // handed over and 100 bytes buffered give, for offset 5, 131072 + 100 + 5 = 131177.
  uint32_t listPos(size_t inPiece) const {
    return static_cast<uint32_t>(listFlushed_ + out_.list.size() + inPiece);
  }
  // Pass 1's size of the current statement when its operands were not built (see
  // InstructionSet::passOneSize), and its mnemonic.
  uint32_t quickSize_ = 0;
  int quickIndex_ = -1;
  std::string mainText_;  // the main source file's bytes, read once for both passes
  size_t mainSize_ = 0;
  int64_t time_;
  Outputs out_;

  SymbolTable syms_;
  std::vector<Section> sections_;
  std::vector<Macro> macros_;
  std::vector<std::string> localLabels_;  // sorted
  int externCount_ = 0;
  std::vector<Symbol*> externs_;
  std::string moduleName_;

  // pass state
  int pass_ = 1;
  int cur_ = 0;
  int errors_ = 0, warnings_ = 0;
  int pass1OnlyErrors_ = 0;
  int radix_ = 10;
  bool endFlag_ = false;
  bool stopPass_ = false;
  std::vector<std::unique_ptr<Reader>> readers_;
  kor::TextLine textLine_;  // read buffer reused from line to line
  std::vector<Frame> frames_;
  int expansion_ = 0;
  std::vector<CondLevel> conds_;
  bool state_ = true;
  bool listing_ = true;
  // Used when no romsize directive is seen; dirRomsize overwrites it only in pass 1.
  uint32_t romSize_ = 65536;
  long listNo_ = 0;
  long mainLines_ = 0;
  // macro definition being recorded
  bool inMacroDef_ = false;
  int defMacro_ = -1;
  // RAM
  uint32_t ramStart_ = 0, ramEnd_ = 0xFFFFFFFF, ramLoc_ = 0;
  bool ramOrgSeen_ = false;
  // statement
  int pendingError_ = 0;   // target number
  int pendingWarning_ = 0; // target number
  bool errorIsPass1Only_ = false;
  // The current statement's output: code bytes with one attribute byte each in attr, an optional
  // block with its fill pattern, and a control record with its value and address.
  Out st_;
  Stmt stmt_;
  uint32_t stmtLoc_ = 0;
  int stmtSection_ = 0;
  // Bytes the statement occupies. The data, float and string directives set it in pass 1 as well,
  // from the operand count or the string lengths, without evaluating values.
  uint32_t stmtSize_ = 0;
  bool stmtListed_ = false;
  uint32_t addrPos_ = 0;
  std::vector<uint32_t> bytePos_;
  uint32_t valuePos_[2] = {0, 0};
  int macroDepthShown_ = 0;
  bool labelled_ = false;
  std::string labelName_;
  std::string lastDebugFile_;
  bool errorsBeforeForm_ = false;
  std::string notes_;  // unnumbered messages of the statement (console and list)

  std::unique_ptr<kor::obj::ObjectWriter> obj_;
};

}  // namespace kasm
