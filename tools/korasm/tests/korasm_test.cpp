// The build driver with stand-in tools that record their arguments.
#include "tools/korasm/korasm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;
using kor::korasm::Environment;

namespace {

std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeText(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

// Access and modification times are set to the same given value, so -t comparisons depend only on
// the numbers each case passes.
void setTime(const fs::path& p, time_t t) {
  struct utimbuf u = {t, t};
  ASSERT_EQ(utime(p.c_str(), &u), 0);
}

// A working directory and a tool directory with stand-ins. Each stand-in
// appends one line "name|arg|arg..." to log.txt; the linker also appends the
// object list it was given. A file "<name>.status" makes it exit with that
// status; "<name>.signal" makes it kill itself.
class Fixture {
 public:
  // The working directory becomes work/, so every file korasm writes relative to it lands there;
  // the destructor restores the old directory before removing the tree. Only kasm88, klink88,
  // kasm57 and klink57 exist by default.
  Fixture() {
    char tmpl[] = "/tmp/korasmtest.XXXXXX";
    root_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "tools");
    fs::current_path(root_ / "work");
    for (const char* t : {"kasm88", "klink88", "kasm57", "klink57"}) addTool(t);
  }
  ~Fixture() {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The script logs its base name and arguments joined by '|'. A klink* script copies its last
  // argument, the object list, into the log with "  obj " before each line, because korasm deletes
  // the list before the test can read it.
  void addTool(const std::string& name, const fs::path& dir = {}) {
    fs::path d = dir.empty() ? root_ / "tools" : dir;
    fs::path p = d / name;
    std::string log = (root_ / "log.txt").string();
    std::string ctl = (root_ / name).string();
    writeText(p, "#!/bin/sh\n"
                 "n=$(basename \"$0\")\n"
                 "line=\"$n\"; for a in \"$@\"; do line=\"$line|$a\"; done\n"
                 "echo \"$line\" >> '" + log + "'\n"
                 "case \"$n\" in klink*) for a; do last=\"$a\"; done;"
                 " [ -f \"$last\" ] && sed 's/^/  obj /' \"$last\" >> '" + log + "';; esac\n"
                 "[ -f '" + ctl + ".signal' ] && kill -9 $$\n"
                 "[ -f '" + ctl + ".status' ] && exit $(cat '" + ctl + ".status')\n"
                 "exit 0\n");
    // The execute bit is needed, because isExecutableFile rejects the script without it.
    fs::permissions(p, fs::perms::owner_all);
  }
  // Writes root/<name>.<what>; for "status", the content becomes the script's exit code.
  void control(const std::string& name, const std::string& what, const std::string& v = "") {
    writeText(root_ / (name + "." + what), v);
  }
  Environment env() const { return {(root_ / "tools").string(), "/usr/bin:/bin"}; }
  std::string log() const { return readText(root_ / "log.txt"); }
  const fs::path& root() const { return root_; }

  struct Result {
    int status;
    std::string out;
  };
  // A default Environment (both fields empty) means the fixture's own; "korasm" is prepended
  // because runKorasm drops args[0].
  Result run(std::vector<std::string> args, Environment e = {}) {
    if (e.toolDir.empty() && e.searchPath.empty()) e = env();
    args.insert(args.begin(), "korasm");
    std::ostringstream out;
    int st = kor::korasm::runKorasm(args, out, e);
    return {st, out.str()};
  }

 private:
  fs::path root_, old_;
};

}  // namespace

TEST(Korasm, SkipsForwardsAndLinks) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(Fixture&)> setup;
    int status;
    std::string log;
    const char* mg3;  // expected result file content, or nullptr for none
  } cases[] = {
      {"-t skips a source whose object is newer; -a runs no linker", {"-88", "-a", "-t", "a.src"},
       [](Fixture&) { writeText("a.src", "x"); writeText("a.o", "o"); setTime("a.src", 1000); setTime("a.o", 2000); },
       0, "", nullptr},
      {"-t assembles when the object is older", {"-88", "-a", "-t", "a"},
       [](Fixture&) { writeText("a.src", "x"); writeText("a.o", "o"); setTime("a.src", 3000); setTime("a.o", 2000); },
       0, "kasm88|a.src\n", nullptr},
      {"list file, three sources, result file", {"-57", "-M", "-s", "-oprog.hex", "-f", "Files"},
       [](Fixture&) { writeText("Files", "one.src\r\n two\tsub/three.asm\n"); },
       0,
       "kasm57|-s|one.src\nkasm57|-s|two.src\nkasm57|-s|sub/three.asm\n"
       "klink57|-q|-M|-s|-o|prog.hex|-f|$$ltmp$$.$$$\n  obj one.o\n  obj two.o\n  obj sub/three.o\n",
       "0\n"},
      {"an object is only listed", {"-88", "lib.o", "b"}, [](Fixture&) {}, 0,
       "kasm88|b.src\nklink88|-q|-f|$$ltmp$$.$$$\n  obj lib.o\n  obj b.o\n", nullptr},
      {"every option is forwarded in order",
       {"-88", "-e", "5", "-E", "err.txt", "-P3", "-d", "-S", "-m", "-b", "-g", "-O", "-Lx.lib", "-B",
        "libs", "-C", "00", "-ci", "-s", "p"},
       [](Fixture&) {}, 0,
       "kasm88|-e|5|-E|err.txt|-m|3|-d|-S|-s|p.src\n"
       "klink88|-q|-S|-m|-b|-g|-O|-L|x.lib|-B|libs|-C|00|-ci|-s|-f|$$ltmp$$.$$$\n  obj p.o\n",
       "0\n"},
      {"a failed assembly stops the build", {"-88", "-s", "a", "b"},
       [](Fixture& f) { f.control("kasm88", "status", "3"); }, -1, "kasm88|-s|a.src\n", "1\n"},
      {"a failed link is a failed build", {"-88", "-s", "c"},
       [](Fixture& f) { f.control("klink88", "status", "1"); }, -1,
       "kasm88|-s|c.src\nklink88|-q|-s|-f|$$ltmp$$.$$$\n  obj c.o\n", "1\n"},
      {"a link that found errors is a failed build", {"-57", "-s", "c"},
       [](Fixture& f) { f.control("klink57", "status", "3"); }, -1,
       "kasm57|-s|c.src\nklink57|-q|-s|-f|$$ltmp$$.$$$\n  obj c.o\n", "1\n"},
      {"no core option", {"a.src"}, [](Fixture&) {}, 1, "", nullptr},
      {"bad core value", {"-89", "a.src"}, [](Fixture&) {}, 1, "", nullptr},
      {"bad hex format with a known output", {"-88", "-s", "-o", "out", "-cx", "a"}, [](Fixture&) {}, 1, "", "-1\n"},
      {"unreadable list file", {"-88", "-s", "-o", "out", "-f", "nolist"}, [](Fixture&) {}, 1, "", "-1\n"},
  };
  // Each case gets a fresh fixture, so no log, object or control file carries over into the next
  // case.
  for (auto& c : cases) {
    Fixture f;
    c.setup(f);
    std::string what = c.what;
    auto r = f.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    EXPECT_EQ(f.log(), c.log) << c.what;
    // The object list must be gone after every ending, success or failure.
    EXPECT_FALSE(fs::exists("$$ltmp$$.$$$")) << c.what;
    bool sawMg3 = false;
    // Any .mg3 file counts, because its name depends on -o or on the first object.
    for (auto& e : fs::directory_iterator(".")) {
      if (e.path().extension() != ".mg3") continue;
      sawMg3 = true;
      if (c.mg3) {
        EXPECT_EQ(readText(e.path()), c.mg3) << c.what;
      }
    }
    EXPECT_EQ(sawMg3, c.mg3 != nullptr) << c.what;
    // Every status-1 case except the unreadable list file prints the usage text; that case prints
    // only its own message.
    if (c.status == 1 && what.find("unreadable") == std::string::npos) {
      EXPECT_NE(r.out.find("  KORASM [ options ] file[s]\n -a     : Assemble only \n"), std::string::npos)
          << c.what;
    }
  }
}

TEST(Korasm, UnreadableListFileNamesIt) {
  Fixture f;
  auto r = f.run({"-88", "-f", "nolist"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("nolist\nnolist No such file or directory\n"), std::string::npos) << r.out;
}

// The files korasm writes itself say why they could not be written.
TEST(Korasm, UnwritableFilesSayWhy) {
  struct Case {
    // An open of a directory for writing fails with EISDIR whatever the user's privileges.
    const char* blocked;  // made a directory, so that no one (root neither) can write it
    const char* said;
  } cases[] = {
      {"$$ltmp$$.$$$", "Cannot open file $$ltmp$$.$$$.: Is a directory\n"},
      {"p.mg3", "Cannot open file p.mg3.: Is a directory\n"},
  };
  for (const Case& c : cases) {
    Fixture f;
    fs::create_directories(c.blocked);
    // With p.mg3 blocked, the build itself runs, and only finish fails when it writes the result
    // file.
    auto r = f.run({"-88", "-s", "-o", "p", "a"});
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
  }
}

TEST(Korasm, ChildFailuresAreFailures) {
  {
    Fixture f;
    // The script kills itself with signal 9, so runChild reports the signal; the result file is
    // still written as "1".
    f.control("klink88", "signal");
    auto r = f.run({"-88", "-s", "-o", "p", "a"});
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.out.find("ended by signal 9"), std::string::npos) << r.out;
    EXPECT_EQ(readText("p.mg3"), "1\n");
  }
  {
    Fixture f;  // out of memory in the linker
    // Any nonzero linker status fails the build, not just particular values.
    f.control("klink88", "status", "2");
    EXPECT_EQ(f.run({"-88", "a"}).status, -1);
  }
  {
    // kasm86 is in neither the tool directory nor the fixture's search path.
    Fixture f;  // kasm86 is not installed anywhere
    auto r = f.run({"-86", "-s", "a"});
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.out.find("Cannot find kasm86 beside korasm or on PATH.\n"), std::string::npos) << r.out;
    EXPECT_EQ(readText("a.mg3"), "1\n");
  }
}

TEST(Korasm, ToolsComeFromItsDirectoryThenPathNeverTheCurrentDirectory) {
  Fixture f;
  fs::create_directories(f.root() / "bin2");
  f.addTool("kasm56", f.root() / "bin2");
  f.addTool("klink56", ".");  // in the current directory only
  // "." and the empty entry are skipped, so klink56, which exists only in the current directory,
  // is never found.
  Environment e{(f.root() / "tools").string(), ".::" + (f.root() / "bin2").string()};
  EXPECT_EQ(kor::korasm::findTool(e, "kasm88"), (f.root() / "tools" / "kasm88").string());
  EXPECT_EQ(kor::korasm::findTool(e, "kasm56"), (f.root() / "bin2" / "kasm56").string());
  EXPECT_EQ(kor::korasm::findTool(e, "klink56"), "");
  // Assembling with kasm56 from bin2 succeeds, and the link fails because klink56 is not found.
  auto r = f.run({"-56", "x"}, e);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(f.log(), "kasm56|x.src\n");
}

TEST(Korasm, VersionAndHelp) {
  Fixture f;
  // -V succeeds without any core option or file.
  auto r = f.run({"-V"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Version "), std::string::npos);
  r = f.run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("  KORASM [ options ] file[s]\n", 0), 0u);
}

// The real program on a pipe: its own lines come before the children's.
TEST(Korasm, OutputOrderOnAPipe) {
  // korasm is built with this test program: a missing one is a failure.
  const char* bin = std::getenv("KOR_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "KOR_BIN_DIR is not set";
  ASSERT_TRUE(fs::exists(fs::path(bin) / "korasm")) << "korasm is missing from " << bin;
  Fixture f;
  // The copied korasm finds its tools through its own directory, which now holds the echoing
  // kasm88 script.
  fs::copy_file(fs::path(bin) / "korasm", f.root() / "tools" / "korasm");
  writeText(f.root() / "tools" / "kasm88", "#!/bin/sh\necho ASSEMBLER-OUTPUT\n");
  fs::permissions(f.root() / "tools" / "kasm88", fs::perms::owner_all);
  // Through the pipe to cat, stdout is not line-buffered, so the banner comes first only if korasm
  // flushes before spawning the assembler.
  std::string cmd = "'" + (f.root() / "tools" / "korasm").string() + "' -88 -a x | cat > out.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string out = readText("out.txt");
  size_t banner = out.find("KORASM"), child = out.find("ASSEMBLER-OUTPUT");
  ASSERT_NE(banner, std::string::npos) << out;
  ASSERT_NE(child, std::string::npos) << out;
  EXPECT_LT(banner, child);
}
