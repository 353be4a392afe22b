// korls in-process (requests and what the server publishes) and as a child over
// pipes (framing and malformed input).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ide/lang/isa_info.h"
#include "ide/lang/project_context.h"
#include "ide/korls/server.h"
#include "ide/lang/source_scan.h"
#include "ide/jsonrpc/jsonrpc_framing.h"

namespace korls {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Creates any missing parent directories first, then writes the text in binary mode so no newline
// translation happens; an existing file is replaced, and the temporary stream closes the file
// before Write returns.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A two-module KOR8 project with an include file and a macro.
const char kMain[] =
    "            include \"defs.inc\"\n"
    "            extern  helper\n"
    "            global  main\n"
    "            org     20H\n"
    "main:       ld      r4, #COUNT\n"
    "loop:       call    helper\n"
    "            twice   r5\n"
    "            jr      loop\n"
    "            end\n";
const char kDefs[] =
    "COUNT       equ     8\n"
    "twice       macro   reg\n"
    "            inc     reg\n"
    "            inc     reg\n"
    "            endm\n";
const char kUtil[] =
    "            global  helper\n"
    "helper:     inc     r4\n"
    "            ret\n"
    "            end\n";

// How a line splits, as the assembler's statement head reads it.
TEST(ScanLineTest, FieldsOfALine) {
  // codeEnd is the column where the code part stops: the index of a comment-starting ';' or '*',
  // or the line length if there is none. For example, in "main:  ld r4, #COUNT ; c" the ';' sits
  // at index 21.
  struct Case {
    const char* line;
    const char* label;  // "" none
    const char* name;
    std::vector<std::string> operands;
    int codeEnd;
  };
  // What the cases show: a leading '.' is dropped from the name, "::" still marks a label, and
  // quoted text (with \" escapes) neither ends the code nor yields operand names. An unclosed
  // quote hides nothing, so "open" and the ';' at 13 still count. Numbers such as 0FH give no
  // name, while condition codes like nz do.
  const std::vector<Case> cases = {
      {"main:  ld r4, #COUNT ; c", "main", "ld", {"r4", "COUNT"}, 21},
      {"COUNT equ 8", "COUNT", "equ", {}, 11},
      {"   pub:: nop", "pub", "nop", {}, 12},
      {"   .include \"a;b.inc\" ; x", "", "include", {}, 22},
      {"* a comment line", "", "", {}, 0},
      {"   db  'a', \"x\\\"y\", z", "", "db", {"z"}, 21},
      {"   db  \"open ; not a string", "", "db", {"open"}, 13},
      {"   jr  nz, loop2", "", "jr", {"nz", "loop2"}, 16},
      {"\tld\t@rr2, #0FH", "", "ld", {"rr2"}, 14},
  };
  for (const Case& c : cases) {
    const LineFields f = ScanLine(c.line);
    // An absent label or name is compared as "", which matches the "" entries in the table.
    EXPECT_EQ(f.label ? f.label->text : "", c.label) << c.line;
    EXPECT_EQ(f.name ? f.name->text : "", c.name) << c.line;
    std::vector<std::string> ops;
    for (const Word& w : f.operandNames) ops.push_back(w.text);
    EXPECT_EQ(ops, c.operands) << c.line;
    EXPECT_EQ(f.codeEnd, c.codeEnd) << c.line;
  }
  // firstString holds the text between the quotes, without the quotes, and keeps the ';' that lies
  // inside them.
  EXPECT_EQ(ScanLine("   .include \"a;b.inc\"").firstString->text, "a;b.inc");
}

// An opcode whose high nibble comes from an operand names that nibble by its kind.
TEST(IsaInfoTest, OpcodeNibblesAreNamedByWhatGoesThere) {
  // In an opcode string a lowercase letter stands for a nibble taken from that operand (r
  // register, c condition), and an uppercase hex digit is fixed; for example, "rC" puts the
  // register in the high nibble over a fixed C.
  const struct {
    const char* mnemonic;
    const char* syntax;
    const char* opcode;
  } cases[] = {
      {"ld", "ld r, #IM", "rC"},   {"ld", "ld R, r", "r9"},     {"djnz", "djnz r, RA", "rA"},
      {"jr", "jr cc, RA", "cB"},   {"jp", "jp cc, DA", "cD"},   {"jr", "jr RA", "8B"},
      {"jp", "jp DA", "8D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syntax);
    // Starts as a sentinel, so a form missing from the table fails with a readable value instead
    // of an empty string.
    std::string opcode = "(no such form)";
    // If several forms share the same syntax text, the last one in the table decides the compared
    // opcode.
    for (const FormText& f : MnemonicForms(AsmKind::Kasm88, c.mnemonic))
      if (f.syntax == c.syntax) opcode = f.opcode;
    EXPECT_EQ(opcode, c.opcode);
  }
}

// Each test gets a fresh directory holding the three sources and a KOR8 project that lists only
// main.src and util.src, so defs.inc is reached only through the include. It also gets a Server
// whose every outgoing message, answers and notifications alike, is appended to out in order.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and the separate tests of this fixture
    // out of each other's files.
    dir = fs::temp_directory_path() / ("korls_test_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left behind by an earlier run that died before TearDown.
    fs::remove_all(dir);
    Write(dir / "main.src", kMain);
    Write(dir / "defs.inc", kDefs);
    Write(dir / "util.src", kUtil);
    // The project names kasm88 as assembler and two source modules; the server finds it through
    // the rootUri given at initialize.
    Write(dir / "demo.pjt",
          "[Project]\nVer=VOKA 1.00 PRJ\n\n[Project Information]\nFamily=KOR8\nDevice=88C9001\nAsmFlag=1\n"
          "AsmFile=kasm88\n\n[SourceFiles]\nCount=2\nSrc0=./main.src,0,0,0,0\nSrc1=./util.src,0,0,0,0\n");
    // Handle is expected to answer synchronously, so Request can look in out for its answer as
    // soon as Handle returns.
    server = std::make_unique<Server>([this](const json& m) { out.push_back(m); });
    Request("initialize", {{"capabilities", json::object()}, {"rootUri", PathToUri(dir.string())}});
    Notify("initialized", json::object());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Ids count up from 1 within each test. The first message in out carrying that id is returned;
  // if none is found, a non-fatal failure is recorded and null is returned.
  json Request(const std::string& method, const json& params) {
    const int id = ++lastId;
    server->Handle({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    for (const json& m : out)
      if (m.contains("id") && m["id"] == id) return m;
    ADD_FAILURE() << "no answer to " << method;
    return {};
  }
  void Notify(const std::string& method, const json& params) {
    server->Handle({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  // Document URIs are file URIs of paths inside the test directory, matching how the server names
  // files it reads from disk.
  std::string Uri(const std::string& name) { return PathToUri((dir / name).string()); }
  void Open(const std::string& name, const std::string& text) {
    Notify("textDocument/didOpen",
           {{"textDocument", {{"uri", Uri(name)}, {"languageId", "kor"}, {"version", 1}, {"text", text}}}});
  }
  // Sends one content change without a range, which replaces the whole text; version should rise
  // with each call.
  void Change(const std::string& name, const std::string& text, int version) {
    Notify("textDocument/didChange", {{"textDocument", {{"uri", Uri(name)}, {"version", version}}},
                                      {"contentChanges", json::array({{{"text", text}}})}});
  }
  // The diagnostics last published for a file.
  json Diagnostics(const std::string& name) {
    // Stays null when nothing was ever published for the file, so a test can tell "not yet
    // checked" apart from an empty array of diagnostics.
    json last = nullptr;
    for (const json& m : out)
      if (m.value("method", "") == "textDocument/publishDiagnostics" && m["params"]["uri"] == Uri(name))
        last = m["params"]["diagnostics"];
    return last;
  }
  // line and ch are zero-based; extra carries method-specific fields such as context or newName,
  // and the document and position are added on top of them.
  json At(const std::string& method, const std::string& name, int line, int ch, json extra = json::object()) {
    extra["textDocument"] = {{"uri", Uri(name)}};
    extra["position"] = {{"line", line}, {"character", ch}};
    return Request(method, extra);
  }

  fs::path dir;
  std::unique_ptr<Server> server;
  // Never cleared by the fixture; only RequestErrors empties it, so that out[0] is the next
  // answer.
  std::vector<json> out;
  int lastId = 0;
};

TEST_F(ServerTest, DiagnosticsComeFromTheAssemblerAndGoAwayWhenFixed) {
  Open("main.src", kMain);
  server->Flush();
  // Opening alone publishes nothing until Flush runs the pending check, after which the clean file
  // gets an empty array.
  ASSERT_TRUE(Diagnostics("main.src").is_array());
  EXPECT_EQ(Diagnostics("main.src").size(), 0u) << Diagnostics("main.src").dump();

  std::string bad = kMain;
  bad.replace(bad.find("ld      r4"), 2, "lx");  // line 4
  // In the new line, "jr" plus six spaces fills columns 12..19, "nz," 20..22, a space 23, and
  // "nowhere" 24..30, which gives the range 24..31.
  bad.replace(bad.find("jr      loop"), 12, "jr      nz, nowhere");  // line 7
  Change("main.src", bad, 2);
  // Debounced: nothing runs before its time, Flush runs it.
  EXPECT_EQ(Diagnostics("main.src").size(), 0u);
  server->Flush();
  const json d = Diagnostics("main.src");
  // The two errors arrive in line order. Severity 1 is the LSP value for Error, and code carries
  // the assembler's own error number.
  ASSERT_EQ(d.size(), 2u) << d.dump();
  EXPECT_EQ(d[0]["message"], "UNDEFINED MNEMONIC");
  EXPECT_EQ(d[0]["code"], 3);
  EXPECT_EQ(d[0]["severity"], 1);
  EXPECT_EQ(d[0]["source"], "kasm88");
  EXPECT_EQ(d[0]["range"], json({{"start", {{"line", 4}, {"character", 12}}}, {"end", {{"line", 4}, {"character", 14}}}}));
  EXPECT_EQ(d[1]["message"], "UNDEFINED SYMBOL IN OPERAND");
  EXPECT_EQ(d[1]["code"], 2);
  // The name that is undefined, past the condition code.
  EXPECT_EQ(d[1]["range"], json({{"start", {{"line", 7}, {"character", 24}}}, {"end", {{"line", 7}, {"character", 31}}}}));

  // Going back to the original text under a newer version clears the published list on the next
  // Flush.
  Change("main.src", kMain, 3);
  server->Flush();
  EXPECT_EQ(Diagnostics("main.src").size(), 0u);
}

TEST_F(ServerTest, ErrorsInAnIncludeAndAMacroPointBackToTheirSource) {
  Open("main.src", kMain);
  // The unsaved text of the include is what the assembler reads.
  std::string defs = kDefs;
  defs.replace(defs.find("            inc     reg\n            endm"), 23, "            inc     reg, reg");
  defs += "oops        bogus   1\n";
  Open("defs.inc", defs);
  server->Flush();
  const json inc = Diagnostics("defs.inc");
  ASSERT_TRUE(inc.is_array());
  ASSERT_GE(inc.size(), 1u) << inc.dump();
  EXPECT_EQ(inc[0]["message"], "UNDEFINED MNEMONIC");
  EXPECT_EQ(inc[0]["range"]["start"]["line"], 5);
  const json main = Diagnostics("main.src");
  bool atInclude = false, atCall = false;
  for (const json& d : main) {
    if (d["range"]["start"]["line"] == 0 && d["message"].get<std::string>().find("defs.inc line 6") != std::string::npos) {
      atInclude = true;
      EXPECT_EQ(d["relatedInformation"][0]["location"]["uri"], Uri("defs.inc"));
    }
    if (d["range"]["start"]["line"] == 6) {
      atCall = true;
      EXPECT_EQ(d["relatedInformation"][0]["location"]["uri"], Uri("defs.inc"));
      EXPECT_EQ(d["relatedInformation"][0]["location"]["range"]["start"]["line"], 3);
    }
  }
  EXPECT_TRUE(atInclude) << main.dump();
  EXPECT_TRUE(atCall) << main.dump();
}

// Each error of a macro call is a diagnostic of its own, linked to the body line
// it came from, also when two body lines read the same.
TEST_F(ServerTest, EachErrorOfAMacroCallIsItsOwnDiagnostic) {
  // Both variants make the two body lines wrong; with "inc reg, reg" the two lines are identical,
  // which is the case the comment above the test singles out.
  for (const char* second : {"inc     reg, reg", "dec     reg, reg"}) {
    SCOPED_TRACE(second);
    std::string defs = kDefs;
    // The first replacement leaves the newline in place, so the later find skips this line (now
    // followed by ", reg") and hits the second body line.
    defs.replace(defs.find("inc     reg\n"), 11, "inc     reg, reg");
    defs.replace(defs.find("inc     reg\n"), 11, second);
    // Written to disk, not opened, so the server reads the include from the file while main.src is
    // the open document.
    Write(dir / "defs.inc", defs);
    Open("main.src", kMain);
    server->Flush();
    std::vector<int> bodyLines;
    for (const json& d : Diagnostics("main.src")) {
      EXPECT_EQ(d["range"]["start"]["line"], 6) << d.dump();
      EXPECT_EQ(d["message"], "NO. OF OPERANDS MISMATCH");
      EXPECT_EQ(d["relatedInformation"][0]["location"]["uri"], Uri("defs.inc"));
      bodyLines.push_back(d["relatedInformation"][0]["location"]["range"]["start"]["line"]);
    }
    // Exactly two diagnostics must appear, one per body line, each linked to its own line rather
    // than both to the first match of identical text.
    EXPECT_EQ(bodyLines, (std::vector<int>{2, 3}));
    // Closing the document lets the next iteration open it afresh with version 1.
    Notify("textDocument/didClose", {{"textDocument", {{"uri", Uri("main.src")}}}});
  }
}

// An include that is a device, a FIFO nobody writes or a file past the size limit is
// not read: the server answers at once, with the include's error on its line.
TEST_F(ServerTest, IncludesThatAreNotRegularFilesOrTooLargeAreRefused) {
  // Opening a FIFO for reading blocks until a writer appears, and no one ever writes to this one.
  ASSERT_EQ(::mkfifo((dir / "pipe.inc").c_str(), 0600), 0);
  Write(dir / "big.inc", "");
  // Grows the file to 64 MiB plus one byte without writing data, which puts it just past the size
  // limit under test.
  fs::resize_file(dir / "big.inc", (std::uintmax_t{64} << 20) + 1);
  const std::string good = kMain;
  for (const std::string inc : {"/dev/zero", "pipe.inc", "big.inc"}) {
    SCOPED_TRACE(inc);
    std::string text = good;
    // "/dev/zero" is absolute; the other two names are looked up next to main.src, in the test
    // directory.
    text.replace(text.find("defs.inc"), 8, inc);
    Open("main.src", text);
    server->Flush();
    const json d = Diagnostics("main.src");
    ASSERT_TRUE(d.is_array());
    ASSERT_GE(d.size(), 1u);
    EXPECT_EQ(d[0]["range"]["start"]["line"], 0) << d.dump();
    EXPECT_EQ(d[0]["severity"], 1);
    Notify("textDocument/didClose", {{"textDocument", {{"uri", Uri("main.src")}}}});
  }
}

TEST_F(ServerTest, AnIncludeFileIsCheckedThroughTheModuleThatIncludesIt) {
  // Alone it would lack its "end" and the symbols around it; main.src (not
  // open, read from the disk) is assembled instead.
  Open("defs.inc", std::string(kDefs) + "oops        bogus   1\n");
  // Neither file is opened apart from defs.inc, so this Flush must find main.src through the
  // project and assemble it with the unsaved include text.
  server->Flush();
  const json d = Diagnostics("defs.inc");
  ASSERT_EQ(d.size(), 1u) << d.dump();
  EXPECT_EQ(d[0]["message"], "UNDEFINED MNEMONIC");
  EXPECT_EQ(d[0]["range"]["start"]["line"], 5);
  EXPECT_EQ(Diagnostics("main.src").size(), 1u);  // at its include line
}

TEST_F(ServerTest, DefinitionReferencesHoverAcrossModules) {
  Open("main.src", kMain);
  // helper (line 5) is defined in the other module.
  json r = At("textDocument/definition", "main.src", 5, 22)["result"];
  // Position 5,22 lies inside "helper" (columns 20..25 of "loop:       call    helper"), and the
  // answer is the label line in util.src, not the extern in main.src.
  ASSERT_EQ(r.size(), 1u) << r.dump();
  EXPECT_EQ(r[0]["uri"], Uri("util.src"));
  EXPECT_EQ(r[0]["range"]["start"]["line"], 1);
  // COUNT comes from the include; the macro too.
  r = At("textDocument/definition", "main.src", 4, 26)["result"];
  // Column 26 lies within COUNT (columns 25..29), after "#" at 24.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["uri"], Uri("defs.inc"));
  EXPECT_EQ(r[0]["range"]["start"]["line"], 0);
  r = At("textDocument/definition", "main.src", 6, 13)["result"];
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["range"]["start"]["line"], 1);
  // An include line leads to the file.
  r = At("textDocument/definition", "main.src", 0, 22)["result"];
  // Column 22 lies inside the quoted file name, which runs from column 21 to 28.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["uri"], Uri("defs.inc"));

  // With includeDeclaration set, the extern and global lines count as references together with the
  // call and the label.
  r = At("textDocument/references", "main.src", 5, 22, {{"context", {{"includeDeclaration", true}}}})["result"];
  std::vector<std::pair<std::string, int>> refs;
  for (const json& l : r) refs.push_back({l["uri"], l["range"]["start"]["line"]});
  // Sorted by URI string and then line, so the comparison does not depend on the order the server
  // returns.
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, int>>{
                      {Uri("main.src"), 1}, {Uri("main.src"), 5}, {Uri("util.src"), 0}, {Uri("util.src"), 1}}));

  // A mnemonic: each form with its bytes and cycles from the instruction table.
  std::string h = At("textDocument/hover", "main.src", 4, 13)["result"]["contents"]["value"];
  // Position 4,13 is on "ld"; each row of the table is one form of the mnemonic.
  EXPECT_NE(h.find("| form | bytes | cycles | opcode |"), std::string::npos) << h;
  EXPECT_NE(h.find("| `ld r, #IM` | 2 | 6 | rC |"), std::string::npos) << h;
  h = At("textDocument/hover", "main.src", 5, 13)["result"]["contents"]["value"];
  EXPECT_NE(h.find("| `call DA` | 3 | 18 | F6 |"), std::string::npos) << h;
  EXPECT_NE(h.find("| `call @rr` | 2 | 14 | F4 |"), std::string::npos) << h;
  // The constant is shown in decimal and in hex, with its source line and its place counted from
  // 1.
  h = At("textDocument/hover", "main.src", 4, 26)["result"]["contents"]["value"];
  EXPECT_NE(h.find("**COUNT** (constant) = 8 (08H)"), std::string::npos) << h;
  EXPECT_NE(h.find("COUNT       equ     8"), std::string::npos) << h;
  EXPECT_NE(h.find("defs.inc line 1"), std::string::npos) << h;
  // A label's value is its address in the list of the last assembly.
  server->Flush();
  // loop follows org 20H and the 2-byte "ld r, #IM" at main, so its address is 20H + 2 = 22H; the
  // address only exists after the Flush above has assembled the file.
  h = At("textDocument/hover", "main.src", 7, 21)["result"]["contents"]["value"];
  EXPECT_NE(h.find("**loop** (label) = 0022H"), std::string::npos) << h;
  h = At("textDocument/hover", "main.src", 3, 13)["result"]["contents"]["value"];
  EXPECT_NE(h.find("Sets the location counter"), std::string::npos) << h;
  EXPECT_TRUE(At("textDocument/hover", "main.src", 8, 2)["result"].is_null());

  // Only the labels defined in main.src are returned, in file order; the extern and global names
  // are not.
  const json syms = Request("textDocument/documentSymbol", {{"textDocument", {{"uri", Uri("main.src")}}}})["result"];
  std::vector<std::string> names;
  for (const json& s : syms) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"main", "loop"}));
  // "twi" is only a prefix, yet it finds the macro twice in defs.inc, a file that is not open.
  const json ws = Request("workspace/symbol", {{"query", "twi"}})["result"];
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0]["location"]["uri"], Uri("defs.inc"));
}

TEST_F(ServerTest, CompletionSignatureHelpAndRename) {
  Open("main.src", kMain);
  auto labels = [](const json& r) {
    std::set<std::string> s;
    for (const json& i : r["items"]) s.insert(i["label"]);
    return s;
  };
  std::set<std::string> c = labels(At("textDocument/completion", "main.src", 7, 13)["result"]);
  EXPECT_TRUE(c.count("ld") && c.count("djnz") && c.count("org") && c.count("twice"));
  EXPECT_FALSE(c.count("COUNT"));
  // Column 20 is the start of the operand field, so symbols, registers and externs are offered
  // instead of mnemonics.
  c = labels(At("textDocument/completion", "main.src", 7, 20)["result"]);
  EXPECT_TRUE(c.count("loop") && c.count("COUNT") && c.count("r4") && c.count("helper"));
  EXPECT_FALSE(c.count("ld"));

  // Column 24 is the '#' after "r4,", so the second operand is active (index 1).
  const json sig = At("textDocument/signatureHelp", "main.src", 4, 24)["result"];
  EXPECT_EQ(sig["activeParameter"], 1);
  EXPECT_GT(sig["signatures"].size(), 3u);
  EXPECT_EQ(sig["signatures"][3]["documentation"], "2 bytes, 6 cycles") << sig.dump();

  json edit = At("textDocument/rename", "main.src", 5, 22, {{"newName", "assist"}});
  ASSERT_TRUE(edit.contains("result")) << edit.dump();
  // The rename covers main.src's extern and call lines and util.src's global and label lines.
  EXPECT_EQ(edit["result"]["changes"][Uri("main.src")].size(), 2u);
  EXPECT_EQ(edit["result"]["changes"][Uri("util.src")].size(), 2u);
  EXPECT_EQ(edit["result"]["changes"][Uri("util.src")][0]["newText"], "assist");
  // A mnemonic is no name for a symbol; a mnemonic cannot be renamed.
  EXPECT_EQ(At("textDocument/rename", "main.src", 5, 22, {{"newName", "ld"}})["error"]["code"], rpc::kInvalidParams);
  // Position 5,13 is on the mnemonic "call", which prepareRename does not offer to rename.
  EXPECT_TRUE(At("textDocument/prepareRename", "main.src", 5, 13)["result"].is_null());
}

TEST(DeviceTest, RegistersOfTheDeviceDescription) {
  // The device description directory lives under the source tree, which the test reaches through
  // KOR_SOURCE_DIR.
  const char* src = std::getenv("KOR_SOURCE_DIR");
  ASSERT_TRUE(src);
  const fs::path dir = fs::temp_directory_path() / ("korls_dev_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The .korls settings file picks the device; no project file is present.
  Write(dir / ".korls", "[korls]\nDevice=88C9001\n");
  std::vector<json> out;
  Server s([&](const json& m) { out.push_back(m); });
  // deviceDir in initializationOptions tells the server where device descriptions are read from.
  s.Handle({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
            {"params", {{"rootUri", PathToUri(dir.string())},
                        {"initializationOptions", {{"deviceDir", std::string(src) + "/sample/include/dev"}}}}}});
  const std::string uri = PathToUri((dir / "d.src").string());
  s.Handle({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", "            ld      P0, r5\n"}}}}}});
  // Column 21 lies on "P0" (columns 20..21) of the opened line.
  const json at = {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", 21}}}};
  s.Handle({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "textDocument/hover"}, {"params", at}});
  // Handle answers synchronously, so the last message collected is the hover answer.
  const std::string h = out.back()["result"]["contents"]["value"];
  EXPECT_NE(h.find("**P0**: register 0E0H, read/write"), std::string::npos) << h;
  EXPECT_NE(h.find("CONTROL REGISTER of 88C9001"), std::string::npos) << h;
  s.Handle({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "textDocument/completion"}, {"params", at}});
  std::set<std::string> labels;
  for (const json& i : out.back()["result"]["items"]) labels.insert(i["label"]);
  EXPECT_TRUE(labels.count("P0CON") && labels.count("FLAGS") && labels.count("r5"));
  EXPECT_FALSE(labels.count("R5"));  // the working registers are the core's own
  fs::remove_all(dir);
}

TEST_F(ServerTest, RequestErrors) {
  // Byte columns are offered to a client that counts in UTF-8.
  EXPECT_FALSE(Request("initialize", json::object())["result"]["capabilities"].contains("positionEncoding"));
  // The client lists utf-8 second, yet it is still chosen; a second initialize on the same server
  // is answered normally.
  EXPECT_EQ(Request("initialize", {{"capabilities", {{"general", {{"positionEncodings", {"utf-16", "utf-8"}}}}}}})
                ["result"]["capabilities"]["positionEncoding"],
            "utf-8");
  EXPECT_EQ(Request("textDocument/unknown", json::object())["error"]["code"], rpc::kMethodNotFound);
  // closed.src was never opened, which makes the request's parameters invalid rather than the
  // method unknown.
  EXPECT_EQ(At("textDocument/hover", "closed.src", 0, 0)["error"]["code"], rpc::kInvalidParams);
  EXPECT_EQ(Request("textDocument/hover", {{"textDocument", 3}})["error"]["code"], rpc::kInvalidParams);
  // Every method with parameters of every wrong shape: an answer each, no throw.
  Open("main.src", kMain);
  // Shapes cover a missing or scalar params, wrong field types, negative and huge positions, a
  // line far past the end, a non-string newName and a null query.
  const std::vector<json> shapes = {
      nullptr, 3, "x", json::array(), json::object(), {{"textDocument", nullptr}},
      {{"textDocument", {{"uri", 7}}}, {"position", "here"}},
      {{"textDocument", {{"uri", Uri("main.src")}}}, {"position", {{"line", -5}, {"character", 1 << 30}}}},
      {{"textDocument", {{"uri", Uri("main.src")}}}, {"position", {{"line", 99999}, {"character", -1}}}},
      {{"textDocument", {{"uri", Uri("main.src")}}}, {"position", {{"line", 4}, {"character", 26}}}, {"newName", 5}},
      {{"query", nullptr}},
  };
  // Each request method gets each shape; either a result or an error is accepted, as long as an
  // answer comes and nothing escapes from Handle.
  for (const char* method : {"textDocument/definition", "textDocument/references", "textDocument/hover",
                             "textDocument/documentSymbol", "textDocument/completion", "textDocument/signatureHelp",
                             "textDocument/prepareRename", "textDocument/rename", "workspace/symbol"})
    for (const json& p : shapes) {
      const json answer = Request(method, p);
      EXPECT_TRUE(answer.contains("result") || answer.contains("error")) << method << " " << p.dump();
    }
  // Notifications get no answer, so only the absence of an uncaught exception is checked here.
  for (const char* method : {"textDocument/didOpen", "textDocument/didChange", "textDocument/didClose",
                             "textDocument/didSave"})
    for (const json& p : shapes) Notify(method, p);
  // Runs any check the notifications scheduled, then empties out so that the next answer is
  // out[0].
  server->Flush();
  out.clear();
  // A body cut off in the middle of an object is answered at once with a parse error.
  server->HandleBody("{\"jsonrpc\":\"2.0\",\"id\":1,");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["error"]["code"], rpc::kParseError);
  // A body that parses, but as an array, is refused as an invalid request.
  server->HandleBody("[1,2]");
  EXPECT_EQ(out.back()["error"]["code"], rpc::kInvalidRequest);
  // After shutdown every request except exit is refused with kInvalidRequest.
  Request("shutdown", nullptr);
  EXPECT_EQ(Request("textDocument/hover", json::object())["error"]["code"], rpc::kInvalidRequest);
  // exit after shutdown ends with code 0, unlike the exit without shutdown in the child tests,
  // which ends with 1.
  Notify("exit", nullptr);
  EXPECT_TRUE(server->exitRequested());
  EXPECT_EQ(server->exitCode(), 0);
}

TEST(ProjectContextTest, ProjectDeviceDirectorySettingsAndDefault) {
  const fs::path dir = fs::temp_directory_path() / ("korls_ctx_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // A .pjt naming device 56C1001 of family KOR4 selects kasm56 and supplies a module list of one
  // file.
  Write(dir / "p4/demo4.pjt",
        "[Project Information]\nFamily=KOR4\nDevice=56C1001\n\n[SourceFiles]\nCount=1\nSrc0=./a.src,0,0,0,0\n");
  Write(dir / "p4/a.src", "");
  // A .korls one directory above sub, giving only the family KOR4, selects kasm57 for b.src.
  Write(dir / "set/.korls", "[korls]\nFamily=KOR4\n");
  Write(dir / "set/sub/b.src", "");
  Write(dir / "none/c.src", "");
  // The search stops at the workspace folder, whatever lies above it.
  const std::string top = dir.string();
  // The third argument is the workspace folder, where the search upward from the file stops.
  ProjectContext c = ResolveProject((dir / "p4/a.src").string(), {}, top);
  EXPECT_EQ(c.assembler, AsmKind::Kasm56);
  EXPECT_EQ(c.modules.size(), 1u);
  EXPECT_EQ(ResolveProject((dir / "set/sub/b.src").string(), {}, top).assembler, AsmKind::Kasm57);
  EXPECT_EQ(ResolveProject((dir / "none/c.src").string(), {}, top).family, "KOR8");
  // A project at the very top only counts when the search may reach the top directory.
  Write(dir / "above.pjt", "[Project Information]\nFamily=KOR4\nDevice=57C1001\n");
  // With the workspace set to none itself, the search ends there, so the default KOR8 stays.
  EXPECT_EQ(ResolveProject((dir / "none/c.src").string(), {}, (dir / "none").string()).family, "KOR8");
  EXPECT_EQ(ResolveProject((dir / "none/c.src").string(), {}, top).family, "KOR4");
  // The client's project wins over the search.
  EXPECT_EQ(ResolveProject((dir / "none/c.src").string(), (dir / "p4/demo4.pjt").string()).assembler,
            AsmKind::Kasm56);
  fs::remove_all(dir);
}

TEST(Kor4Test, HoverAndDiagnosticsUseTheKor4Assembler) {
  const fs::path dir = fs::temp_directory_path() / ("korls_k4_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  Write(dir / ".korls", "[korls]\nAssembler=kasm57\n");
  // Lines: 0 org, 1 "ld A, #1", 2 "ld r4, #0", 3 end.
  const std::string text = "            org     80H\nmain:       ld      A, #1\n            ld      r4, #0\n            end\n";
  std::vector<json> out;
  Server s([&](const json& m) { out.push_back(m); });
  s.Handle({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"rootUri", PathToUri(dir.string())}}}});
  const std::string uri = PathToUri((dir / "k.src").string());
  s.Handle({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
            {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}});
  // The publication is the last message out, because the server was given no other work after the
  // open.
  s.Flush();
  ASSERT_EQ(out.back()["method"], "textDocument/publishDiagnostics");
  const json d = out.back()["params"]["diagnostics"];
  ASSERT_EQ(d.size(), 1u) << d.dump();  // r4 is no KOR4 register
  EXPECT_EQ(d[0]["source"], "kasm57");
  EXPECT_EQ(d[0]["range"]["start"]["line"], 2);
  s.Handle({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "textDocument/hover"},
            {"params", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", 1}, {"character", 13}}}}}});
  const std::string h = out.back()["result"]["contents"]["value"];
  EXPECT_NE(h.find("(kasm57)"), std::string::npos) << h;
  // A form of one byte shows one opcode byte, one of two bytes shows two.
  EXPECT_NE(h.find("| `ld A, #n4` | 1 | 1 | B0 |"), std::string::npos) << h;
  EXPECT_NE(h.find("| `ld A, DA` | 2 | 2 | 8C 00 |"), std::string::npos) << h;
  fs::remove_all(dir);
}

// ---------------------------------------------------------------- the program over pipes

class Child {
 public:
  // Two pipes: the parent writes to in[1], which the child reads as stdin, and reads out[0], which
  // the child writes as stdout.
  Child() {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    // In the child, the parent's ends are closed so that closing to_ in the parent gives the
    // server end of input.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      // KOR_BIN_DIR selects the directory of the program, and the current directory is used when
      // it is unset; _exit(127) below ends the child if exec fails.
      const char* bin = std::getenv("KOR_BIN_DIR");
      const std::string exe = std::string(bin ? bin : ".") + "/korls";
      ::execl(exe.c_str(), "korls", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has closed the child's ends, so a read on from_ sees end of file once the child
    // exits.
    to_ = in[1];
    from_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
  }
  // After Wait, to_ is -1 and pid_ is -1, so only from_ is closed; otherwise a still-running child
  // is killed and reaped.
  ~Child() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Loops over partial writes; with SIGPIPE ignored, a write to a child that is gone returns an
  // error and Send simply stops.
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Wraps the JSON text in a Content-Length header, the framing the server reads on stdin.
  void SendJson(const json& m) { Send(tarvik::FrameContentLength(m.dump())); }
  // The next message, waiting at most 20 s (a hang fails the test instead of hanging it).
  std::optional<json> Next() {
    // Any complete message already buffered by the framer is returned before reading again, so one
    // read that brings several messages serves several calls.
    for (;;) {
      std::string body, error;
      if (framer_.Next(body, error) == tarvik::ContentLengthFramer::Result::Message) return json::parse(body);
      pollfd p{from_, POLLIN, 0};
      // Waits at most 20000 ms for data; a timeout or poll error gives nullopt.
      if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      // End of file or a read error means the child has closed its output.
      if (n <= 0) return std::nullopt;
      framer_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  // Drops every message before the one answering id, diagnostics and other notifications included.
  std::optional<json> AnswerTo(int id) {
    while (auto m = Next())
      if (m->contains("id") && (*m)["id"] == id) return m;
    return std::nullopt;
  }
  // Closing stdin first gives the server end of input; the status is the exit code, or -1 if a
  // signal ended the child.
  int Wait() {
    ::close(to_);
    to_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  // Holds partial input between calls to Next, since a message may arrive spread over several
  // reads.
  tarvik::ContentLengthFramer framer_;
};

TEST(KorlsProgram, MalformedInputGetsAnErrorOrIsDroppedAndTheServerGoesOn) {
  Child c;
  c.SendJson({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});
  ASSERT_TRUE(c.AnswerTo(1));
  // 10 MiB of 'x' as the text of the large document case.
  const std::string big(10u << 20, 'x');
  // Every byte value from 0 to 255 follows an ordinary line, including NUL and bytes that are not
  // valid UTF-8.
  std::string binary = "ld r1, #1\n";
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    const char* what;
    std::string bytes;
    // code is compared against any error seen before the flush answer; with 0 only that answer is
    // required.
    int code;  // the error answered, 0: dropped
  };
  // The three header cases carry no usable length, yet the flush frame that follows must still be
  // found; the binary case is dumped with error_handler_t::replace, which turns invalid UTF-8 into
  // U+FFFD so the frame itself is valid JSON.
  const std::vector<Case> cases = {
      {"a header without a length", "Content-Type: x\r\n\r\n{}", 0},
      {"a non-numeric length", "Content-Length: abc\r\n\r\n", 0},
      {"stray bytes", "garbage\r\n\r\n", 0},
      {"invalid JSON", tarvik::FrameContentLength("{\"id\":7,"), rpc::kParseError},
      {"not an object", tarvik::FrameContentLength("42"), rpc::kInvalidRequest},
      {"an unknown method", tarvik::FrameContentLength(R"({"jsonrpc":"2.0","id":8,"method":"x/y"})"),
       rpc::kMethodNotFound},
      {"invalid UTF-8", tarvik::FrameContentLength("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"\xff\xfe\"}"),
       rpc::kParseError},
      {"a 10 MB document",
       tarvik::FrameContentLength(json({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                                        {"params", {{"textDocument", {{"uri", "file:///tmp/korls_big.src"},
                                                                      {"version", 1}, {"text", big}}}}}})
                                      .dump()),
       0},
      {"binary text",
       tarvik::FrameContentLength(json({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                                        {"params", {{"textDocument", {{"uri", "file:///tmp/korls_bin.src"},
                                                                      {"version", 1}, {"text", binary}}}}}})
                                      .dump(-1, ' ', false, json::error_handler_t::replace)),
       0},
  };
  // Ids for the flush requests start at 101, apart from the 1 and 2 used for initialize and
  // shutdown.
  int id = 100;
  for (const Case& k : cases) {
    c.Send(k.bytes);
    // A request after each: answered, so the server neither died nor hung.
    c.SendJson({{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "korls/flush"}});
    bool errorSeen = false;
    std::optional<json> m;
    // Reads until the answer to this flush, noting any error with the expected code among the
    // messages before it.
    while ((m = c.Next()) && !(m->contains("id") && (*m)["id"] == id))
      if (m->contains("error") && (*m)["error"]["code"] == k.code) errorSeen = true;
    ASSERT_TRUE(m) << k.what << ": no answer after it";
    if (k.code) {
      EXPECT_TRUE(errorSeen) << k.what;
    }
  }
  // A clean shutdown followed by exit must end the program with code 0.
  c.SendJson({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "shutdown"}});
  ASSERT_TRUE(c.AnswerTo(2));
  c.SendJson({{"jsonrpc", "2.0"}, {"method", "exit"}});
  EXPECT_EQ(c.Wait(), 0);
}

// The program's own input (a pipe) and a device without end as includes: neither is
// read, the document gets its include errors and the server goes on answering.
TEST(KorlsProgram, IncludesOfItsOwnInputOrADeviceDoNotStopTheServer) {
  Child c;
  c.SendJson({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});
  ASSERT_TRUE(c.AnswerTo(1));
  // The directory does not exist, so both includes are the absolute paths themselves.
  const std::string uri = "file:///nonexistent-korls-test/h.src";
  c.SendJson({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
              {"params", {{"textDocument", {{"uri", uri}, {"languageId", "kor"}, {"version", 1},
                                            {"text", "\tinclude \"/dev/stdin\"\n\tinclude \"/dev/zero\"\n\tnop\n\tend\n"}}}}}});
  c.SendJson({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "korls/flush"}, {"params", json::object()}});
  std::set<int> errorLines;
  bool answered = false;
  // Collects every publication for the document until the flush answer; the set joins the lines of
  // all of them.
  while (auto m = c.Next()) {
    if (m->value("method", "") == "textDocument/publishDiagnostics" && (*m)["params"]["uri"] == uri)
      for (const json& d : (*m)["params"]["diagnostics"]) errorLines.insert(d["range"]["start"]["line"].get<int>());
    if (m->contains("id") && (*m)["id"] == 2) {
      answered = true;
      break;
    }
  }
  ASSERT_TRUE(answered);
  // Only the two include lines (0 and 1) carry errors; nop and end are fine.
  EXPECT_EQ(errorLines, (std::set<int>{0, 1}));
  c.SendJson({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "shutdown"}});
  EXPECT_TRUE(c.AnswerTo(3));
}

TEST(KorlsProgram, Version) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  // Runs the program with --version through the shell and reads its standard output.
  FILE* p = ::popen((std::string(bin ? bin : ".") + "/korls --version").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  // At most 255 bytes are read, so buf, zero-filled, stays a terminated string for the message
  // below.
  const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(::pclose(p), 0);
  // rfind with position 0 only matches at the start, making this a prefix test.
  EXPECT_EQ(std::string(buf, n).rfind("korls (tarvik) ", 0), 0u) << buf;
}

TEST(KorlsProgram, ExitWithoutShutdownAndEndOfInputEndTheServer) {
  {
    Child c;
    // exit with no shutdown before it ends the program with code 1.
    c.SendJson({{"jsonrpc", "2.0"}, {"method", "exit"}});
    EXPECT_EQ(c.Wait(), 1);
  }
  {
    Child c;
    // The header promises 10 bytes but only 4 follow; Wait then closes stdin, so input ends in the
    // middle of a message.
    c.Send("Content-Length: 10\r\n\r\n{\"a\"");  // cut short, then the client goes
    EXPECT_EQ(c.Wait(), 1);
  }
}

}  // namespace
}  // namespace korls
