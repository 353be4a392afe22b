// Message formats on the four streams, error counting and exit statuses, the program.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/asm/core/tests/helpers.h"

namespace kasm::test {
namespace {

// The source has no end directive. It contains two division-by-zero equates and a blkb clamped to
// 0FFFFH. Both passes print messages, numbering restarts in pass 2, and the missing end adds a
// second warning.
TEST(Messages, ConsoleListAndErrorFileFormats) {
  Options o;
  o.errFile = "err.txt";
  Result r = assemble("\tnop\nx\tequ 1/0\n\tblkb 70000\ny\tequ 2/0\n", o);
  const std::string& c = r.out.console;
  // pass 1 and pass 2 both report; counts restart in pass 2; warnings have two blanks in pass 1
  EXPECT_NE(c.find(" pass 1\n t.src 2: x\tequ 1/0\n Error 1 : DIVIDED BY ZERO\n t.src 3:  \tblkb 70000\n"
                   " Warning 1 : BLOCK SIZE TOO LARGE(MAX 64K), 0FFFFH(65535) USED\n t.src 4: y\tequ 2/0\n"
                   " Error 2 : DIVIDED BY ZERO\n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find(" pass 2\n t.src 2: x\tequ 1/0\n Error 1 : DIVIDED BY ZERO\n t.src 3: \tblkb 70000\n"
                   " Warning 1 : BLOCK SIZE TOO LARGE"),
            std::string::npos);
  EXPECT_NE(c.find(" t.src 4: \n Warning 2 : NO END DIRECTIVE BEFORE THE END OF FILE\n"), std::string::npos) << c;
  // The code size is one nop byte plus the clamped 65535, which is 65536 (0x10000).
  EXPECT_NE(c.find("Total 4 Lines Assembled - 2 Errors, 2 Warnings\nTotal code size 0x10000\n"), std::string::npos) << c;
  EXPECT_NE(r.out.list.find("x\tequ 1/0\n *** ERROR 1: DIVIDED BY ZERO\n"), std::string::npos);
  EXPECT_NE(r.out.list.find("\tblkb 70000\n *** WARNING 1: BLOCK SIZE"), std::string::npos);
  const std::string& e = r.out.errInfo;
  EXPECT_NE(e.find("Assembly Error Information File: err.txt\n\n pass 1\n   t.src 2: x\tequ 1/0\n   ERROR 1: DIVIDED BY ZERO\n"),
            std::string::npos)
      << e;
  // warnings reach the error file in pass 2 only
  EXPECT_GT(e.find(" Warning 1 :"), e.find(" pass 2\n"));
  EXPECT_NE(e.find(" t.src 3: \tblkb 70000\n Warning 1 : BLOCK"), std::string::npos);
  // The exit status equals the error count, here 2. With errors present, no object is written.
  EXPECT_EQ(r.out.exitStatus, 2);
  EXPECT_FALSE(r.out.objectWritten);
}

TEST(Messages, CaptureFormats) {
  Options o;
  o.capture = true;
  Result r = assemble("\tdb 1/0\n\tblkb 70000\n\tend\n", o);
  EXPECT_NE(r.out.console.find(" Error t.src => 1: DIVIDED BY ZERO\n"), std::string::npos) << r.out.console;
  EXPECT_NE(r.out.console.find(" Warning t.src => 2: BLOCK SIZE"), std::string::npos);
  EXPECT_EQ(r.out.console.find("\tdb 1/0"), std::string::npos);
}

// The run stops at the third error with "Too many errors". Pass 2 never runs, and the status
// equals the 3 errors counted.
TEST(Messages, MaximumErrorsAndExitStatus) {
  std::string three = "a\tequ 1/0\nb\tequ 1/0\nc\tequ 1/0\nd\tequ 1/0\n\tend\n";
  Options o;
  o.maxErrors = 3;
  Result r = assemble(three, o);
  EXPECT_NE(r.out.console.find("Error 3 : DIVIDED BY ZERO\n Too many errors\nTotal 3 Errors\n"), std::string::npos)
      << r.out.console;
  EXPECT_EQ(r.out.console.find(" pass 2"), std::string::npos);
  EXPECT_EQ(r.out.exitStatus, 3);

  // Linux keeps 8 bits of a status: 300 errors must not look like success.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "\tdb 1/0\n";
  Options all;
  all.maxErrors = 9999;
  Result m = assemble(many + "\tend\n", all);
  EXPECT_EQ(m.out.errors, 300);
  // 300 errors give status 255, so a count above the 8-bit range does not wrap to a small or zero
  // status.
  EXPECT_EQ(m.out.exitStatus, 255);

  // Errors only pass 1 sees still fail the run.
  const char* pass1Only[] = {
      "e\tequ 1\n\textern e\n\tend\n",
      "m\tmacro\n\tendm\nm\tmacro\n\tendm\n\tend\n",
      "s\tsection\ns\tsection\n\tend\n",
      "\tlib 1\n\tend\n",
  };
  // Each of these sources, with faults found only in pass 1, must still withhold the object and
  // end with a nonzero status.
  for (const char* src : pass1Only) {
    Result p = assemble(src);
    EXPECT_FALSE(p.out.objectWritten) << src;
    EXPECT_GT(p.out.exitStatus, 0) << src;
  }
  // Without end, the run still succeeds with status 0 and one warning.
  Result ok = assemble("\tnop\n");
  EXPECT_TRUE(ok.out.objectWritten);
  EXPECT_EQ(ok.out.exitStatus, 0);
  EXPECT_EQ(ok.out.warnings, 1);
}

TEST(Messages, RomSizeExceeded) {
  // romsize 4 is filled by the four-byte dl, so the following db is the single ROMSIZE EXCEED
  // error.
  Result r = assemble("\tromsize 4\n\tdl 1\n\tdb 1\n\tend\n");
  EXPECT_NE(r.out.console.find(" Error 1 : ROMSIZE EXCEED\n"), std::string::npos) << r.out.console;
  EXPECT_EQ(r.out.errors, 1);
}

// ---- the program -------------------------------------------------------------------------

class Program : public ::testing::Test {
 protected:
  // Each process gets its own temporary directory, and it becomes the working directory. The tests
  // then use relative names, and all outputs land there.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kasm_prog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The old directory is restored before removal, so the process is not left inside a deleted
    // directory.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // The assembler's stream output is captured into a string, and its return code is the exit
  // status.
  int run(std::vector<std::string> args, std::string* out = nullptr) {
    std::ostringstream s;
    int rc = runAssembler(kasm88Target(), args, s);
    if (out) *out = s.str();
    return rc;
  }
  static void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
  static std::string read(const std::string& name) {
    std::ifstream f(name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_, old_;
};

// These cases cover usage text with status 1 when no arguments are given, and status 1 for an
// unknown option, for -e without a number and for an -E name beginning with '-'. -V and --help
// return 0.
TEST_F(Program, UsageVersionAndNames) {
  std::string out;
  EXPECT_EQ(run({}, &out), 1);
  EXPECT_NE(out.find("  KASM88  -[eEmSV] file\n  -exxx : Set max number of errors (default value 15)\n"
                     "  -Exxx : Output error information into file xxx\n"
                     "  -mxxx : Set macro expanding level in list file (default value 64)\n"
                     "  -S    : Output debugging info into obj file\n  -V    : Display Version\n"),
            std::string::npos);
  EXPECT_EQ(out.find("KOR8 Assembler Ver. 2.15T(Win32)\n"), 0u);
  EXPECT_EQ(run({"-x", "a"}), 1);
  EXPECT_EQ(run({"-e"}), 1);
  EXPECT_EQ(run({"-E-x", "a"}), 1);
  EXPECT_EQ(run({"-V"}, &out), 0);
  EXPECT_NE(out.find(" Version 2.15T(Win32)\n"), std::string::npos);
  EXPECT_EQ(run({"--help"}, &out), 0);

  std::filesystem::create_directories("sub.d");
  write("sub.d/prog.src", "\tnop\n\tend\n");
  // ".src" is appended to "sub.d/prog". The .l and .o outputs go beside the source, so the dot in
  // the directory name is not taken as an extension.
  EXPECT_EQ(run({"sub.d/prog"}, &out), 0) << out;
  EXPECT_TRUE(std::filesystem::exists("sub.d/prog.l"));
  EXPECT_TRUE(std::filesystem::exists("sub.d/prog.o"));
  EXPECT_NE(out.find("prog.src:\n pass 1\n pass 2\n"), std::string::npos);

  // a failed run removes the stale object
  write("sub.d/prog.src", "\tdb 1/0\n\tend\n");
  EXPECT_EQ(run({"sub.d/prog"}), 1);
  EXPECT_FALSE(std::filesystem::exists("sub.d/prog.o"));
  EXPECT_TRUE(std::filesystem::exists("sub.d/prog.l"));

  // an output that is also the input is refused before anything is written
  write("x.l", "\tnop\n");
  // The list output x.l would overwrite the input itself, so the run fails and the file keeps its
  // text.
  EXPECT_EQ(run({"x.l"}, &out), 1);
  EXPECT_EQ(read("x.l"), "\tnop\n");

  EXPECT_EQ(run({"nothere"}, &out), 1);
  EXPECT_NE(out.find("nothere.src No such file or directory"), std::string::npos) << out;
}

// Sources are read only from regular files of bounded size: a FIFO nobody writes, a
// device that never ends or a file past the limit is an unopenable file, and the run
// ends at once instead of waiting or growing.
TEST_F(Program, SourcesThatAreNotRegularFilesOrTooLarge) {
  // The size limit is 64 MiB, and the large files are one byte past it. resize_file receives the
  // name produced by the comma expression after write has created an empty file.
  ASSERT_EQ(::mkfifo("pipe.src", 0600), 0);
  ASSERT_EQ(::mkfifo("pipe.inc", 0600), 0);
  std::filesystem::resize_file((write("big.inc", ""), "big.inc"), (std::uintmax_t{64} << 20) + 1);
  std::string out;
  EXPECT_EQ(run({"pipe.src"}, &out), 1);
  EXPECT_NE(out.find("pipe.src not a regular file"), std::string::npos) << out;
  std::filesystem::resize_file((write("big.src", ""), "big.src"), (std::uintmax_t{64} << 20) + 1);
  EXPECT_EQ(run({"big.src"}, &out), 1);
  EXPECT_NE(out.find("big.src larger than 64 MB"), std::string::npos) << out;
  // An include of a FIFO, of /dev/zero or of a file over the limit fails as INCLUDE FILE OPEN
  // FAILED. No object is left behind.
  for (const char* inc : {"pipe.inc", "/dev/zero", "big.inc"}) {
    SCOPED_TRACE(inc);
    write("m.src", std::string("\tinclude \"") + inc + "\"\n\tnop\n\tend\n");
    EXPECT_EQ(run({"m.src"}, &out), 1);
    EXPECT_NE(out.find(std::string(inc) + "\n m.src 1: \tinclude \"" + inc + "\"\n Error 1 : INCLUDE FILE OPEN FAILED\n"),
              std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists("m.o"));
  }
}

// With -s, only the banner reaches the stream, and the messages go to p.mg1. The second run uses
// attached forms of the flags and appends to errs.txt, so the file doubles in size.
TEST_F(Program, CaptureAndErrorFiles) {
  write("p.src", "\tdb 1/0\n\tend\n");
  std::string out;
  EXPECT_EQ(run({"-s", "-E", "errs.txt", "p.src"}, &out), 1);
  EXPECT_EQ(out, "KOR8 Assembler Ver. 2.15T(Win32)\nTarvik tool chain for the KOR4/KOR8 microcontrollers\n\n");
  std::string cap = read("p.mg1");
  EXPECT_EQ(cap.find("KOR8 Assembler Ver. 2.15T(Win32)\n"), 0u);
  EXPECT_NE(cap.find(" Error p.src => 1: DIVIDED BY ZERO\n"), std::string::npos) << cap;
  std::string e = read("errs.txt");
  EXPECT_NE(e.find("Assembly Error Information File: errs.txt\n"), std::string::npos);
  EXPECT_EQ(run({"-sd", "-Eerrs.txt", "p.src"}), 1);
  std::string twice = read("errs.txt");
  EXPECT_EQ(twice.size(), 2 * e.size());
}

}  // namespace
}  // namespace kasm::test
