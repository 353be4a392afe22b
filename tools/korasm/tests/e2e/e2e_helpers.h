// Helpers of the end-to-end tests, which build projects with the real programs from
// KOR_BIN_DIR. These tests are registered only when the build makes every program they
// run, so a missing program is a failure, never a reason to skip.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void writeText(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

inline fs::path binDir() {
  const char* b = std::getenv("KOR_BIN_DIR");
  return b ? fs::path(b) : fs::path();
}

// Use as ASSERT_TRUE(programsBuilt({...})).
inline ::testing::AssertionResult programsBuilt(std::initializer_list<const char*> names) {
  const fs::path bin = binDir();
  if (bin.empty()) return ::testing::AssertionFailure() << "KOR_BIN_DIR is not set";
  for (const char* n : names)
    if (!fs::exists(bin / n)) return ::testing::AssertionFailure() << n << " is missing from " << bin;
  return ::testing::AssertionSuccess();
}

inline std::string program(const char* name) { return "'" + (binDir() / name).string() + "'"; }

// Runs a shell command line; its exit status, or -1 when it did not exit.
inline int shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A fresh working directory per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kore2e.XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~TempDir() {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_, old_;
};

}  // namespace e2e

namespace e2e {

// A link with errors fails the build: korasm ends with -1 and "1" in its result file, the
// linker with its own status, and no image is left, not even the one of the last good
// build. Mending the error builds the image again. The sources suit every core.
inline void checkLinkErrorsFailTheBuild(const std::string& coreOption, std::initializer_list<const char*> linkers) {
  TempDir t;
  const std::string korasm = program("korasm") + " " + coreOption + " -b -m -s -oprog.hex main util > out.txt 2>&1";
  const std::string good = "        extern  delay\n        call    delay\n        end\n";
  writeText("util.src", "        public  delay\ndelay:  nop\n        ret\n        end\n");
  writeText("main.src", good);
  ASSERT_EQ(shell(korasm), 0) << readText("out.txt") << readText("prog.mg2");
  ASSERT_TRUE(fs::exists("prog.hex"));
  ASSERT_TRUE(fs::exists("prog.b"));
  struct Case {
    const char* what;
    const char* main;
    const char* message;
  } cases[] = {
      {"unresolved external", "        extern  nowhere\n        call    nowhere\n        end\n",
       " ERROR :  Cannot Find nowhere in main.o\n"},
      // Each object fits its ROM size; main's 3 bytes and util's 2 together do not.
      {"past the ROM size", "        romsize 4\n        extern  delay\n        call    delay\n        end\n",
       " ERROR :  Max Address (00000005) Exceeds Romsize (00000004)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(coreOption + ": " + c.what);
    writeText("main.src", c.main);
    EXPECT_EQ(shell(korasm), 255) << readText("out.txt");
    EXPECT_EQ(readText("prog.mg3"), "1\n");
    const std::string messages = readText("prog.mg2");
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_NE(messages.find("\n Linking Status: Error Found.\n"), std::string::npos) << messages;
    EXPECT_FALSE(fs::exists("prog.hex"));
    EXPECT_FALSE(fs::exists("prog.b"));
    // The linkers themselves, under each of their names.
    for (const char* linker : linkers) {
      EXPECT_EQ(shell(program(linker) + " -q -b -oown.hex main.o util.o > own.txt"), 3) << linker;
      EXPECT_NE(readText("own.txt").find(c.message), std::string::npos) << linker;
      EXPECT_FALSE(fs::exists("own.hex")) << linker;
    }
  }
  writeText("main.src", good);
  EXPECT_EQ(shell(korasm), 0) << readText("out.txt");
  EXPECT_EQ(readText("prog.mg3"), "0\n");
  EXPECT_TRUE(fs::exists("prog.hex"));
  EXPECT_TRUE(fs::exists("prog.b"));
}

}  // namespace e2e
