// Serial numbers: the forms --serial takes, the bytes of each format, the
// state file's format, what a state path may name, and the counter shared by
// threads through its lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "ide/korprog/serial.h"

namespace tarvik {
namespace {

TEST(SerialSpec, FormatsAndRefusals) {
  struct Case {
    const char* spec;
    std::uint64_t number;
    std::vector<std::uint8_t> bytes;  // empty: the number does not fit
  };
  const Case cases[] = {
      {"100,2,0", 0x1234, {0x34, 0x12}},
      {"100,2,0,1,be", 0x1234, {0x12, 0x34}},
      {"100,3,0,bcd", 12345, {0x01, 0x23, 0x45}},
      {"100,4,0,ascii", 0x3E8, {'0', '3', 'E', '8'}},
      {"100,1,0", 256, {}},
      {"100,2,0,bcd", 10000, {}},
      {"100,2,0,ascii", 0x100, {}},
      {"100,8,0,le", ~0ull, std::vector<std::uint8_t>(8, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    std::string why;
    const auto s = SerialSpec::Parse(c.spec, &why);
    ASSERT_TRUE(s) << why;
    const auto got = s->Encode(c.number);
    if (c.bytes.empty()) EXPECT_FALSE(got);
    else EXPECT_EQ(got.value_or(std::vector<std::uint8_t>{}), c.bytes);
  }
  std::string why;
  const auto withStep = SerialSpec::Parse("3FF0,2,0x10,7", &why);
  ASSERT_TRUE(withStep);
  EXPECT_EQ(withStep->address, 0x3FF0u);
  EXPECT_EQ(withStep->start, 16u);
  EXPECT_EQ(withStep->step, 7u);
  for (const char* bad : {"", "100", "100,2", "100,0,1", "100,9,1", "FFFF,2,1", "10000,1,1", "100,2,-1",
                          "100,2,1,0", "100,2,1,le,9", "100,2,1,octal", "zz,2,1", "100,2,70000"}) {
    std::string why;
    EXPECT_FALSE(SerialSpec::Parse(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// Threads of one process take numbers through separate opens of the lock, as
// separate processes do: every number once.
TEST(SerialCounter, ConcurrentTakersGetDistinctNumbers) {
  const auto dir = std::filesystem::temp_directory_path() / ("korprog-serial." + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string why;
  const SerialSpec spec = *SerialSpec::Parse("0,4,100,3", &why);
  const std::string path = (dir / "sub" / "n.serial").string();  // folders are made
  std::mutex mu;
  std::multiset<std::uint64_t> taken;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      SerialCounter c(path, spec);
      for (int i = 0; i < 25; ++i) {
        std::string e;
        const auto n = c.Take(&e);
        ASSERT_TRUE(n) << e;
        std::lock_guard<std::mutex> g(mu);
        taken.insert(*n);
      }
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(taken.size(), 100u);
  std::uint64_t expect = 100;
  for (std::uint64_t n : taken) {
    EXPECT_EQ(n, expect);
    expect += 3;
  }
  // A number handed back is the next one taken, a spoiled one never; a
  // damaged state is refused and left as it is.
  SerialCounter c(path, spec);
  ASSERT_TRUE(c.GiveBack(103, &why));
  ASSERT_TRUE(c.Spoil(106, &why));
  ASSERT_TRUE(c.GiveBack(106, &why));
  EXPECT_EQ(c.Take(&why).value_or(0), 103u);
  EXPECT_EQ(c.Take(&why).value_or(0), 400u);
  // Temporary files of a writer killed mid-write are removed by the next lock
  // holder; other names beside them stay.
  const auto folder = dir / "sub";
  for (const char* name : {".n.serial.Ab3xY9", ".n.serial.Ab3xY9x", ".other.Ab3xY9"}) std::ofstream(folder / name) << "x";
  ASSERT_TRUE(c.Take(&why)) << why;
  EXPECT_FALSE(std::filesystem::exists(folder / ".n.serial.Ab3xY9"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".n.serial.Ab3xY9x"));
  EXPECT_TRUE(std::filesystem::exists(folder / ".other.Ab3xY9"));
  std::ofstream(path) << "next=12x\n";
  EXPECT_FALSE(c.Take(&why));
  EXPECT_EQ(why, "not a serial state file: " + path + ": line 1: \"next=12x\" needs a decimal number");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "next=12x\n");
  std::filesystem::remove_all(dir);
}

// What a state file may hold: its three keys, comments and blank lines;
// numbers that would be issued twice are dropped; anything else is refused
// with its line.
TEST(SerialCounter, StateFileContents) {
  using V = std::vector<std::uint64_t>;
  struct Case {
    const char* text;
    std::uint64_t next;
    V free, spoiled;
    const char* error;  // set: refused with this
  };
  const Case cases[] = {
      {"", 7, {}, {}, nullptr},
      {"# made by hand\n\n  next = 10 \r\nfree=4, 2,\r\n", 10, {2, 4}, {}, nullptr},
      {"next=10\nfree=5,5,5\n", 10, {5}, {}, nullptr},
      {"next=10\nfree=3,12,4\nspoiled=3,3\nspoiled=9\n", 10, {4}, {3, 9}, nullptr},
      {"next=1\nnext=2\n", 0, {}, {}, "line 2: next= a second time"},
      {"next=\n", 0, {}, {}, "line 1: \"next=\" needs a decimal number"},
      {"next=5\nfree=1;2\n", 0, {}, {}, "line 2: \"free=1;2\" needs decimal numbers separated by commas"},
      {":10000000FF\n:00000001FF\n", 0, {}, {}, "line 1: \":10000000FF\" is none of next=, free=, spoiled="},
      {"[serial]\nnext=3\n", 0, {}, {}, "line 1: \"[serial]\" is none of next=, free=, spoiled="},
      {"next=3\n\x7f" "ELF\x02\x01\n", 0, {}, {}, "line 2: binary data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SerialCounter::State st;
    st.next = 7;
    std::string why;
    const bool ok = SerialCounter::ParseState(c.text, &st, &why);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(why, c.error);
      continue;
    }
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(st.next, c.next);
    EXPECT_EQ(st.free, c.free);
    EXPECT_EQ(st.spoiled, c.spoiled);
  }
}

// What the state path may name. A regular file or a new name is used (through
// a link, the file it names); anything else is refused before it is read and
// left as it was: a FIFO must not block, a device or a source not be replaced.
TEST(SerialCounter, StateFileTargets) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("korprog-targets." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "ro");
  std::string why;
  const SerialSpec spec = *SerialSpec::Parse("0,2,1", &why);
  std::ofstream(dir / "good.serial") << "next=40\n";
  std::ofstream(dir / "main.src") << "  ld r0,#1\n";
  fs::create_symlink("good.serial", dir / "link.serial");
  fs::create_symlink("main.src", dir / "source.serial");
  fs::create_symlink("new.serial", dir / "dangling.serial");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::permissions(dir / "ro", fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write));
  struct Case {
    std::string path;
    std::string error;  // empty: used; the number taken is `taken`
    std::uint64_t taken;
  };
  const std::string d = dir.string();
  std::vector<Case> cases = {
      {d + "/good.serial", "", 40},
      {d + "/link.serial", "", 41},  // the same counter through its link
      {d + "/dangling.serial", "", 1},
      {d + "/source.serial", "not a serial state file: " + d + "/source.serial (" + d +
                                 "/main.src): line 1: \"ld r0,#1\" is none of next=, free=, spoiled=", 0},
      {d + "/loop1", "cannot open the serial state " + d + "/loop1: Too many levels of symbolic links", 0},
      {d + "/fifo", "not a serial state file: " + d + "/fifo is a FIFO", 0},
      {"/dev/null", "not a serial state file: /dev/null is a character device", 0},
      {d, "not a serial state file: " + d + " is a folder", 0},
  };
  cases.push_back({d + "/ro/n.serial", "cannot write the serial state " + d + "/ro/n.serial in " + d +
                                            "/ro: Permission denied", 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SerialCounter counter(c.path, spec);
    std::optional<std::uint64_t> n;
    if (::geteuid() == 0 && c.path.find("/ro/") != std::string::npos) {
      // The superuser writes into a read-only folder: ask as nobody.
      fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
      int pipeFd[2];
      ASSERT_EQ(::pipe(pipeFd), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(pipeFd[0]);
        std::string e;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) e = "cannot become nobody";
        else if (counter.Take(&e)) e = "taken";
        const ssize_t w = ::write(pipeFd[1], e.data(), e.size());
        ::_exit(w < 0);
      }
      ::close(pipeFd[1]);
      why.clear();
      char buf[512];
      for (ssize_t got; (got = ::read(pipeFd[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(got));
      ::close(pipeFd[0]);
      ::waitpid(child, nullptr, 0);
    } else {
      n = counter.Take(&why);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(n) << why;
      EXPECT_EQ(*n, c.taken);
    } else {
      EXPECT_FALSE(n);
      EXPECT_EQ(why, c.error);
    }
  }
  // The links are still links; the new file is the one the dangling link
  // named; the locks lie beside the files; the others are untouched.
  EXPECT_TRUE(fs::is_symlink(dir / "link.serial"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.serial"));
  EXPECT_TRUE(fs::is_regular_file(dir / "new.serial"));
  EXPECT_TRUE(fs::exists(dir / "good.serial.lock"));
  EXPECT_FALSE(fs::exists(dir / "link.serial.lock"));
  EXPECT_FALSE(fs::exists(dir / "main.src.lock"));  // nothing made beside a file refused
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  std::ifstream src(dir / "main.src");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(src), {}), "  ld r0,#1\n");
  fs::permissions(dir / "ro", fs::perms::owner_all);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvik
