// ko2ka on a sample source: names change case, strings, character constants,
// comments and numbers do not; the program writes beside the source and keeps
// what it replaces.
#include "tools/ko2ka/ko2ka.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kor::ko2ka {
namespace {

const char* const kSample =
    "; Demo for Kora: Loop and LOOP are one label there\r\n"
    "        Org     0100h\r\n"
    "Start:  Ld      r0, #'a'        ; load 'a' Into R0\r\n"
    "        ld      RR2, #0FFh\r\n"
    "Loop:   Djnz    r1, loop\r\n"
    "        Jp      NZ, Start\r\n"
    "Msg:    db      \"Hello, \\\"World\\\"\", 0\r\n"
    "        END\r\n";

TEST(Ko2ka, CaseOptionsReachNamesOnly) {
  struct Case {
    CaseChange change;
    const char* lines[8];
  } cases[] = {
      {CaseChange::Upper,
       {"; Demo for Kora: Loop and LOOP are one label there", "        ORG     0100h",
        "START:  LD      R0, #'a'        ; load 'a' Into R0", "        LD      RR2, #0FFh",
        "LOOP:   DJNZ    R1, LOOP", "        JP      NZ, START", "MSG:    DB      \"Hello, \\\"World\\\"\", 0",
        "        END"}},
      {CaseChange::Lower,
       {"; Demo for Kora: Loop and LOOP are one label there", "        org     0100h",
        "start:  ld      r0, #'a'        ; load 'a' Into R0", "        ld      rr2, #0FFh",
        "loop:   djnz    r1, loop", "        jp      nz, start", "msg:    db      \"Hello, \\\"World\\\"\", 0",
        "        end"}},
  };
  for (const Case& c : cases) {
    const Conversion conv = Convert(kSample, c.change);
    std::string want;
    for (const char* l : c.lines) want += std::string(l) + "\r\n";
    EXPECT_EQ(conv.text, want);
    EXPECT_TRUE(conv.caseClashes.empty());
  }
  const Conversion up = Convert(kSample, CaseChange::Upper);
  EXPECT_EQ(up.changed.at(NameKind::Mnemonic), 4);   // Ld ld Djnz Jp
  EXPECT_EQ(up.changed.at(NameKind::Directive), 2);  // Org db (END was upper already)
  EXPECT_EQ(up.changed.at(NameKind::Register), 2);   // r0 r1 (RR2 was upper already)
  EXPECT_EQ(up.changed.at(NameKind::Symbol), 5);     // Start Loop loop Start Msg
  EXPECT_EQ(up.changed.count(NameKind::Condition), 0u);  // NZ was upper already
  EXPECT_EQ(up.lines.size(), 6u);
  EXPECT_EQ(up.lines[0].number, 2);
}

TEST(Ko2ka, WithoutACaseOptionNothingChangesAndClashesAreNamed) {
  const Conversion conv = Convert(kSample, CaseChange::Keep);
  EXPECT_EQ(conv.text, kSample);
  EXPECT_TRUE(conv.lines.empty());
  ASSERT_EQ(conv.caseClashes.size(), 1u);
  EXPECT_EQ(conv.caseClashes[0], (std::vector<std::string>{"Loop", "loop"}));
}

TEST(Ko2ka, EdgesOfStringsAndNumbers) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x: db 'it''s'", "X: DB 'it''s'"},  // two character constants side by side
      {"db \"open string ; no comment", "DB \"open string ; no comment"},
      {"ld r0,#$ff", "LD R0,#$FF"},    // $ff is a name to kasm, as to Kora
      {"jp ?local", "JP ?LOCAL"},
      {"dw 10b, 7fh", "DW 10b, 7fh"},  // numbers keep their suffix and digits
      {"", ""},
      {"\n\n", "\n\n"},
      {"last line without end", "LAST LINE WITHOUT END"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.in, CaseChange::Upper).text, c.out) << c.in;
}

class Ko2kaProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/ko2ka-XXXXXX";
    dir = mkdtemp(t);
    src = dir + "/demo.src";
    std::ofstream(src, std::ios::binary) << kSample;
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return kor::ko2ka::Run(args, out, err);
  }
  std::string dir, src;
  std::ostringstream out, err;
};

TEST_F(Ko2kaProgram, WritesBesideTheSourceAndKeepsWhatItReplaces) {
  ASSERT_EQ(run({"-u", src}), 0) << err.str();
  EXPECT_EQ(read(src), kSample);  // the source is never touched
  EXPECT_EQ(read(dir + "/demo_ka.src"), Convert(kSample, CaseChange::Upper).text);
  EXPECT_NE(out.str().find("demo.src -> " + dir + "/demo_ka.src"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("names to upper case on 6 lines"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("4 mnemonics"), std::string::npos) << out.str();

  // Again, lower: the earlier result is kept as a backup.
  ASSERT_EQ(run({"-l", "-v", src}), 0) << err.str();
  EXPECT_EQ(read(dir + "/demo_ka.src.bak"), Convert(kSample, CaseChange::Upper).text);
  EXPECT_NE(out.str().find("5: loop:   djnz    r1, loop"), std::string::npos) << out.str();

  // Over the source itself only with a backup of it.
  ASSERT_EQ(run({"-u", "-o", src, src}), 0) << err.str();
  EXPECT_EQ(read(src + ".bak"), kSample);
  EXPECT_EQ(read(src), Convert(kSample, CaseChange::Upper).text);

  ASSERT_EQ(run({dir + "/demo.src.bak"}), 0);
  EXPECT_NE(out.str().find("no name changed case"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("warning: one symbol to Kora, 2 to kasm: Loop loop"), std::string::npos)
      << out.str();
}

TEST_F(Ko2kaProgram, RefusalsSayWhy) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{}, 2, "no source file given"},
      {{"-x", "a.src"}, 2, "unknown option -x"},
      {{"-o"}, 2, "-o needs a file name"},
      {{"a.src", "b.src"}, 2, "one source file at a time"},
      {{"/nonexistent/demo.src"}, 1, "No such file or directory"},
      {{"/tmp"}, 1, "is not a file"},
      {{"-o", "/nonexistent/dir/out.src", "SRC"}, 1, "cannot write /nonexistent/dir/out.src"},
  };
  for (Case& c : cases) {
    for (auto& a : c.args)
      if (a == "SRC") a = src;
    EXPECT_EQ(run(c.args), c.status) << c.said;
    EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
  }
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(out.str().find("Usage: ko2ka"), std::string::npos);
  for (const char* v : {"--version", "-V"}) {
    EXPECT_EQ(run({v}), 0);
    EXPECT_EQ(out.str().rfind("ko2ka (tarvik) ", 0), 0u) << out.str();
  }
}

// A device as the output is written, never read for a backup nor given one beside it.
TEST_F(Ko2kaProgram, ADeviceAsOutputIsWrittenWithoutABackup) {
  EXPECT_EQ(run({"-u", "-o", "/dev/null", src}), 0) << err.str();
  EXPECT_FALSE(fs::exists("/dev/null.bak"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(out.str().find("kept as"), std::string::npos) << out.str();
  EXPECT_EQ(run({"-u", "-o", "/dev/full", src}), 1);
  EXPECT_EQ(err.str(), "ko2ka: cannot write /dev/full No space left on device\n");
}

// An output that is the source under another name would rewrite the source.
TEST_F(Ko2kaProgram, AnOutputThatIsTheInputThroughALinkIsRefused) {
  const std::string byDefault = dir + "/demo_ka.src";
  std::filesystem::create_symlink(src, byDefault);
  ASSERT_EQ(::link(src.c_str(), (dir + "/hard.src").c_str()), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-u", src}, {"-u", "-o", dir + "/hard.src", src}}) {
    EXPECT_EQ(run(args), 1);
    const std::string output = args.size() == 2 ? byDefault : args[2];
    EXPECT_EQ(err.str(), "ko2ka: the output " + output + " is the input " + src + " through a link\n");
  }
  EXPECT_EQ(read(src), kSample);
  EXPECT_FALSE(std::filesystem::exists(byDefault + ".bak"));
}

// The installed program, as the IDE's "Source Conversion..." runs it.
TEST_F(Ko2kaProgram, TheProgramRuns) {
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string cmd = std::string(bin) + "/ko2ka -l " + src + " > " + dir + "/said.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read(dir + "/demo_ka.src"), Convert(kSample, CaseChange::Lower).text);
  EXPECT_NE(read(dir + "/said.txt").find("-> " + dir + "/demo_ka.src"), std::string::npos);
}

// The point of it: a source whose labels Kora took without regard to case
// assembles with kasm88 once converted, and not before.
TEST_F(Ko2kaProgram, TheConvertedSourceAssembles) {
  const char* binDir = std::getenv("KOR_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string bin = binDir;
  std::ofstream(dir + "/k.src") << "        org     0100h\nStart:  ld      r0, #0\n"
                                   "Loop:   djnz    r1, LOOP\n        jp      nz, START\n        end\n";
  auto kasm = [&](const std::string& file) {
    const std::string cmd = "cd " + dir + " && " + bin + "/kasm88 " + file + " > kasm.txt";
    return std::system(cmd.c_str());
  };
  EXPECT_NE(kasm("k.src"), 0);
  EXPECT_NE(read(dir + "/kasm.txt").find("UNDEFINED SYMBOL"), std::string::npos);
  ASSERT_EQ(run({"-u", dir + "/k.src"}), 0) << err.str();
  EXPECT_EQ(kasm("k_ka.src"), 0) << read(dir + "/kasm.txt");
}

}  // namespace
}  // namespace kor::ko2ka
