// The live check's worker: the open texts it is handed are what the assembler
// reads, an include is checked through the module that includes it, a result
// carries the version it was made from, and the process's current directory is
// left alone while relative include names still resolve from the source's.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "ide/build/editor/live_check.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;

void WriteAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class Results {
 public:
  void add(LiveResult r) {
    std::lock_guard<std::mutex> lock(mu_);
    results_.push_back(std::move(r));
    cv_.notify_all();
  }
  // The next result, waiting for it a while.
  LiveResult next() {
    std::unique_lock<std::mutex> lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !results_.empty(); }));
    if (results_.empty()) return {};
    LiveResult r = std::move(results_.front());
    results_.erase(results_.begin());
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<LiveResult> results_;
};

std::vector<std::string> Texts(const LiveResult& r) {
  std::vector<std::string> t;
  for (const LiveMessage& d : r.diagnostics)
    t.push_back(std::to_string(d.line) + ":" + std::to_string(d.start) + "-" + std::to_string(d.end) + " " +
                (d.error ? "error " : "warning ") + d.message);
  return t;
}

TEST(LiveCheck, OpenTextsAreCheckedThroughTheirModuleWithTheirVersion) {
  char tmpl[] = "/tmp/livechk.XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::string main = (dir / "main.src").string(), util = (dir / "util.inc").string();
  const std::string defs = (dir / "inc" / "defs.inc").string();
  WriteAll(main, "\tinclude \"util.inc\"\n\tinclude \"inc/defs.inc\"\n\tld r4, #LIMIT\n\tend\n");
  WriteAll(util, "\tnop\n");
  WriteAll(defs, "LIMIT equ 5\n");
  const fs::path before = fs::current_path();

  Results results;
  LiveCheck check([&](LiveResult r) { results.add(std::move(r)); });
  // As typed, not as saved: the include has an error only in memory.
  check.update(main, 4, "\tinclude \"util.inc\"\n\tinclude \"inc/defs.inc\"\n\tld r4, #LIMIT\n\tend\n");
  check.update(util, 7, "\tnop\n\tbogus r1\n");
  check.check(util, "");
  LiveResult r = results.next();
  EXPECT_EQ(r.path, util);
  EXPECT_EQ(r.version, 7);
  ASSERT_EQ(r.diagnostics.size(), 1u) << ::testing::PrintToString(Texts(r));
  EXPECT_EQ(r.diagnostics[0].line, 1);
  EXPECT_EQ(r.diagnostics[0].start, 1);
  EXPECT_EQ(r.diagnostics[0].end, 6);
  EXPECT_TRUE(r.diagnostics[0].error);
  const std::string message = r.diagnostics[0].message;

  // The module shows it at its include line; LIMIT came from the include
  // found from the source's directory, not the process's.
  check.check(main, "");
  r = results.next();
  EXPECT_EQ(r.version, 4);
  EXPECT_EQ(Texts(r), std::vector<std::string>{"0:10-18 error In util.inc line 2: " + message});
  EXPECT_EQ(fs::current_path(), before);

  // Fixed in memory: clean, with the new version.
  check.update(util, 8, "\tnop\n");
  check.check(util, "");
  r = results.next();
  EXPECT_EQ(r.version, 8);
  EXPECT_TRUE(r.diagnostics.empty()) << ::testing::PrintToString(Texts(r));
  fs::remove_all(dir);
}

TEST(LiveCheck, CountText) {
  auto diags = [](int errors, int warnings) {
    std::vector<LiveMessage> d(static_cast<std::size_t>(errors + warnings));
    for (int i = errors; i < errors + warnings; ++i) d[static_cast<std::size_t>(i)].error = false;
    return d;
  };
  struct Case {
    int errors, warnings;
    const char* text;
  } cases[] = {{0, 0, ""}, {1, 0, "1 error"}, {2, 0, "2 errors"}, {0, 1, "1 warning"}, {2, 3, "2 errors, 3 warnings"}};
  for (const Case& c : cases) EXPECT_EQ(LiveCountText(diags(c.errors, c.warnings)), c.text);
  for (const char* name : {"/p/main.src", "/p/MAIN.ASM", "defs.inc", "/p/regs.h"}) EXPECT_TRUE(IsLiveCheckedName(name)) << name;
  for (const char* name : {"/p/notes.txt", "/p/demo.pjt", "/p.src/readme", "/p/link.lnk"})
    EXPECT_FALSE(IsLiveCheckedName(name)) << name;
}

}  // namespace
}  // namespace tarvik::editor
