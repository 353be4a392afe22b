// The crash recovery of unsaved text: files written, offered only when their
// IDE is gone, filtered by project, never mixed up between two IDEs, damaged
// ones skipped, and the question and differences shown with an offer.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ide/build/editor/editor_files.h"
#include "ide/build/editor/recovery.h"
#include "ide/prompts/scripted_prompts.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;

// The recovery folder lies two levels below a fresh temporary root, and SetUp does not create it.
// The store has to make it itself, and FolderThatCannotBeMadeIsReported relies on that. TearDown
// removes the whole root.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/recovery.XXXXXX";
    root = ::mkdtemp(tmpl);
    dir = root + "/state/tarvik/recovery";
  }
  void TearDown() override { fs::remove_all(root); }

  // Another IDE, running until the pointer is reset.
  std::unique_ptr<RecoveryStore> Ide(int pid) { return std::make_unique<RecoveryStore>(dir, pid); }

  // The files of the folder, by kind.
  int Count(const std::string& suffix) const {
    int n = 0;
    // The folder may not exist yet, for example before the first write; the count is then 0.
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().string().ends_with(suffix)) ++n;
    return n;
  }

  // Writes a real file under root, creating its folders, and returns its full path for use as a
  // source or project.
  std::string MakeFile(const std::string& name, const std::string& text = "x\n") {
    const std::string p = root + "/" + name;
    fs::create_directories(fs::path(p).parent_path());
    EXPECT_TRUE(WriteFileAtomic(p, text));
    return p;
  }

  std::string root, dir;
};

TEST_F(Recovery, WrittenOfferedWhenTheIdeIsGoneAndRemovedWhenHandled) {
  const std::string project = MakeFile("demo/demo.prj");
  const std::string main = MakeFile("demo/main.src");
  // The percent sign and the newline in the name check that the name survives the header and comes
  // back unchanged.
  const std::string odd = root + "/demo/50%\nodd.src";  // escaped in the header
  // Uses CR-LF ends, non-ASCII bytes and no final newline, so the test sees whether the text comes
  // back byte for byte.
  const std::string crlf = "\tld r0, #1\r\n; \xE9t\xE9\r\n\r\nend";
  // Nanoseconds since the epoch, the same unit writtenAt is compared in below.
  const std::int64_t before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();

  // The pid is given explicitly, so the store stands for a running IDE of pid 4242 until the
  // pointer is reset.
  auto ide = Ide(4242);
  std::string error;
  ASSERT_TRUE(ide->write(main, project, 1234567, "old text", &error)) << error;
  ASSERT_TRUE(ide->write(main, project, 1234567, crlf, &error)) << error;  // one file per window
  // A window never saved has no disk time, so 0 is passed.
  ASSERT_TRUE(ide->write("NONAME1.SRC", project, 0, "new window\n", &error)) << error;
  ASSERT_TRUE(ide->write(odd, project, 5, "odd\n", &error)) << error;
  ASSERT_TRUE(ide->write(root + "/demo/util.src", project, 7, "saved later", &error)) << error;
  ide->remove(root + "/demo/util.src");  // saved: gone
  // Five writes, one replaced (main) and one removed (util), leave 3 files.
  EXPECT_EQ(Count(".rec"), 3);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // Only the owner may read the folder, since it holds unsaved text.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(dir))  // no temporary file left
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

  // While it runs nobody is offered its files, itself included.
  RecoveryStore next(dir);
  // A second store and the writing store itself both see nothing while 4242's store is alive.
  EXPECT_TRUE(next.pending(project, true).empty());
  EXPECT_TRUE(ide->pending(project, true).empty());

  // Destroying the store is expected to release only its claim and leave its .rec files behind.
  ide.reset();  // the IDE ends with its windows unsaved
  std::vector<RecoveryEntry> found = next.pending(project, true);
  ASSERT_EQ(found.size(), 3u);
  // pending gives no fixed order, so main is picked from the first two entries.
  const RecoveryEntry& m = found[1].originalPath == main ? found[1] : found[0];
  ASSERT_EQ(m.originalPath, main);
  EXPECT_EQ(m.text, crlf);
  EXPECT_EQ(m.projectPath, project);
  EXPECT_EQ(m.diskTimeAtLoad, 1234567);
  EXPECT_EQ(m.ownerPid, 4242);
  EXPECT_GE(m.writtenAt, before);
  // The write must fall within 60 seconds of before.
  EXPECT_LE(m.writtenAt - before, std::int64_t{60} * 1000000000);
  // Each recovery file name starts with the owner's pid and a dash.
  EXPECT_EQ(m.recoveryPath.rfind(dir + "/4242-", 0), 0u) << m.recoveryPath;
  bool sawOdd = false, sawNoname = false;
  for (const RecoveryEntry& e : found) {
    sawOdd |= e.originalPath == odd && e.text == "odd\n";
    sawNoname |= e.originalPath == "NONAME1.SRC" && e.text == "new window\n" && e.diskTimeAtLoad == 0;
  }
  EXPECT_TRUE(sawOdd && sawNoname);

  // Declined or taken over: dropped, and the gone IDE's lock with the last one.
  for (const RecoveryEntry& e : found) next.discard(e);
  // Discarding removes each entry's file; after the last one the gone IDE's .lock file is expected
  // to go as well.
  EXPECT_TRUE(next.pending(project, true).empty());
  EXPECT_EQ(Count(".rec"), 0);
  EXPECT_EQ(Count(".lock"), 0);
}

// The child writes and then kills itself with SIGKILL, so no destructor or cleanup runs. The
// parent then checks that the file is still offered under the child's pid.
TEST_F(Recovery, KilledIdeIsOfferedItsLastWrite) {
  const std::string main = MakeFile("p/main.src");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RecoveryStore ide(dir);
    // Without an explicit pid the store takes the child's own pid, which found[0].ownerPid is
    // compared with.
    ide.write(main, "", 1, "typed before the kill\n");
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Confirms that the child died from the signal rather than exiting normally.
  ASSERT_TRUE(WIFSIGNALED(status));
  RecoveryStore next(dir);
  // An empty project with orphans true asks for everything not tied to a project.
  const std::vector<RecoveryEntry> found = next.pending("", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].ownerPid, child);
  EXPECT_EQ(found[0].text, "typed before the kill\n");
}

TEST_F(Recovery, TwoIdesOnOneFileNeverCollide) {
  const std::string project = MakeFile("p/p.prj");
  const std::string main = root + "/p/main.src";
  auto a = Ide(3001), b = Ide(3002);
  ASSERT_TRUE(a->write(main, project, 1, "from a\n"));
  ASSERT_TRUE(b->write(main, project, 1, "from b\n"));
  // The same pid (a reused one) still names a store of its own.
  auto c = Ide(3001);
  ASSERT_TRUE(c->write(main, project, 1, "from c\n"));
  EXPECT_EQ(Count(".rec"), 3);
  // Stores a and c share pid 3001 but get different file paths, so a reused pid cannot overwrite
  // the other store's text.
  EXPECT_NE(a->pathFor(main), c->pathFor(main));

  // a's removal deletes only a's file, leaving b's and c's.
  a->remove(main);  // a saves: only its own file goes
  EXPECT_EQ(Count(".rec"), 2);
  EXPECT_TRUE(a->pending(project, false).empty());  // b and c run
  b.reset();
  // Once b is gone its file is offered to a, while c's file stays hidden because c still runs.
  const std::vector<RecoveryEntry> found = a->pending(project, false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "from b\n");
}

TEST_F(Recovery, ReusedPidDoesNotHideAGoneIdesFile) {
  // pid 1 runs, but no IDE of that pid holds the lock: the file is offered.
  RecoveryEntry e;
  e.originalPath = "NONAME1.SRC";
  e.writtenAt = 1;
  e.ownerPid = 1;
  e.ownerInstance = "abc";
  e.text = "kept";
  fs::create_directories(dir);
  // The file is written by hand in the pid-instance-name.rec form. Pid 1 exists on the system, but
  // no store of that instance holds the lock, so the entry counts as abandoned.
  ASSERT_TRUE(WriteFileAtomic(dir + "/1-abc-0123456789abcdef.rec", FormatRecoveryFile(e)));
  const std::vector<RecoveryEntry> found = RecoveryStore(dir).pending("", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "kept");
}

TEST_F(Recovery, OfferedForTheProjectOpenedAndOrphansWhenAsked) {
  const std::string p = MakeFile("P/p.prj"), q = MakeFile("Q/q.prj");
  // This project file is never created, which makes its entry one whose project is gone.
  const std::string gone = root + "/R/r.prj";
  {
    auto ide = Ide(5000);
    ASSERT_TRUE(ide->write(root + "/P/a.src", p, 1, "p"));
    ASSERT_TRUE(ide->write(root + "/Q/b.src", q, 1, "q"));
    ASSERT_TRUE(ide->write("NONAME2.SRC", q, 0, "noname of q"));
    ASSERT_TRUE(ide->write(root + "/loose.src", "", 1, "no project"));
    ASSERT_TRUE(ide->write(root + "/R/c.src", gone, 1, "project gone"));
  }
  RecoveryStore store(dir);
  auto texts = [&](const std::string& project, bool orphans) {
    std::vector<std::string> t;
    for (const RecoveryEntry& e : store.pending(project, orphans)) t.push_back(e.text);
    std::sort(t.begin(), t.end());
    return t;
  };
  using V = std::vector<std::string>;
  // The project named another way: upper case, backslashes.
  std::string other = UpperPath(p);
  // The same project path is written in upper case with backslashes; it must still match p.
  std::replace(other.begin(), other.end(), '/', '\\');
  EXPECT_EQ(texts(other, false), V({"p"}));
  // With orphans, p also gets entries without a project, those whose project file is missing, and
  // unsaved new windows of any project. The named file of the existing project q is not included.
  EXPECT_EQ(texts(p, true), V({"no project", "noname of q", "p", "project gone"}));
  EXPECT_EQ(texts(q, false), V({"noname of q", "q"}));
  // Without orphans, an empty project matches only entries that were written with no project.
  EXPECT_EQ(texts("", false), V({"no project"}));
  EXPECT_EQ(texts("", true), V({"no project", "noname of q", "project gone"}));
}

TEST_F(Recovery, DiskChangeAfterLoadIsNoticedAndAsked) {
  const std::string file = MakeFile("main.src", "on disk\n");
  RecoveryEntry e;
  e.originalPath = file;
  // The disk time equals the file's current time, so nothing changed on disk.
  e.diskTimeAtLoad = *FileTime(file);
  e.writtenAt = std::int64_t{1796845816} * 1000000000;  // 2026-12-09 19:50:16 UTC
  EXPECT_FALSE(DiskNewerThanRecovery(e));

  // TZ is forced to UTC so the time in the question is formatted predictably; it is put back
  // afterwards.
  const char* oldTz = std::getenv("TZ");
  const std::string savedTz = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(RecoveryQuestion(e), "Recover unsaved changes of " + file + " from 2026-12-09 19:50:16?");

  // UTIME_OMIT keeps the access time; the modification time is set to 1000 seconds. An older time
  // still differs from diskTimeAtLoad and counts as a change.
  const timespec older[2] = {{0, UTIME_OMIT}, {1000, 0}};  // put back with an old time: still a change
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), older, 0), 0);
  EXPECT_TRUE(DiskNewerThanRecovery(e));
  EXPECT_EQ(RecoveryQuestion(e), "Recover unsaved changes of " + file +
                                     " from 2026-12-09 19:50:16?\n"
                                     "The file on disk was changed after this text was taken from it.");
  if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();

  RecoveryEntry fresh = e;  // a new file, and one of that name made since
  // A window that was never loaded from disk (time 0) clashes with any file of that name now
  // present.
  fresh.diskTimeAtLoad = 0;
  EXPECT_TRUE(DiskNewerThanRecovery(fresh));
  fs::remove(file);  // nothing left to clash with
  // Once the file is gone, there is nothing on disk that could be newer.
  EXPECT_FALSE(DiskNewerThanRecovery(e));
  RecoveryEntry noname;
  noname.originalPath = "NONAME1.SRC";
  // An unsaved new window has no file on disk to compare with.
  EXPECT_FALSE(DiskNewerThanRecovery(noname));
}

// The offer through the prompts: Yes recovers, No or a closed box declines,
// and "Show differences" shows them and asks the same question again.
TEST(RecoveryOffer, AsksThroughThePromptsUntilYesOrNo) {
  RecoveryEntry e;
  e.originalPath = "NONAME1.SRC";
  e.writtenAt = std::int64_t{1796845816} * 1000000000;
  struct Case {
    std::vector<int> diffsFirst;  // "Show differences" clicks before the answer
    PromptAnswer answer;
    RecoveryChoice expected;
  } cases[] = {
      {{}, PromptAnswer::Yes, RecoveryChoice::Recover},
      {{}, PromptAnswer::No, RecoveryChoice::Decline},
      {{0, 0}, PromptAnswer::Yes, RecoveryChoice::Recover},
      {{0}, PromptAnswer::Cancel, RecoveryChoice::Decline},
  };
  // Each case scripts a fresh set of prompts: one press of own button 0 per listed click, then the
  // final answer.
  for (const Case& c : cases) {
    ScriptedPrompts prompts;
    for (int b : c.diffsFirst) prompts.expectOwnButton(b);
    prompts.expectMessage(c.answer);
    int shown = 0;
    // The callback counts how often the differences are shown; it must equal the number of
    // scripted clicks.
    EXPECT_EQ(AskRecovery(prompts, e, [&] { ++shown; }), c.expected);
    EXPECT_EQ(shown, static_cast<int>(c.diffsFirst.size()));
    EXPECT_TRUE(prompts.allAnswered());
    EXPECT_TRUE(prompts.failures.empty());
    // Every click asks again, so there are clicks + 1 prompts, each with the same caption,
    // question and buttons.
    ASSERT_EQ(prompts.calls.size(), c.diffsFirst.size() + 1);
    for (const auto& call : prompts.calls) {
      EXPECT_EQ(call.caption, "Recovery");
      EXPECT_EQ(call.text, RecoveryQuestion(e));
      EXPECT_EQ(call.icon, PromptIcon::Question);
      EXPECT_EQ(call.buttons, PromptButtons::YesNo);
      EXPECT_EQ(call.own, std::vector<std::string>{"Show differences"});
    }
  }
}

// Builds numbered lines from..to, with the line numbered changed capitalized; for example Lines(1,
// 3, 2) gives "l1\nL2\nl3\n".
std::string Lines(int from, int to, int changed = 0, const char* end = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s.append(i == changed ? "L" : "l").append(std::to_string(i)).append(end);
  return s;
}

TEST(RecoveryDiff, UnifiedHunksFromDiskToRecovered) {
  const std::string head = "--- disk\n+++ recovered\n";
  struct Case {
    const char* what;
    std::string disk, recovered, diff;
  } cases[] = {
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"line ends only", "a\r\nb\r\n", "a\nb", head + "The texts differ only in their line ends.\n"},
      {"one line in the middle", Lines(1, 20), Lines(1, 20, 10),
       head + "@@ -7,7 +7,7 @@\n l7\n l8\n l9\n-l10\n+L10\n l11\n l12\n l13\n"},
      {"CR-LF disk, LF recovered", "one\r\ntwo\r\nthree\r\n", "one\ntwo!\nthree\n",
       head + "@@ -1,3 +1,3 @@\n one\n-two\n+two!\n three\n"},
      {"inserted first", "a\nb\nc\nd\n", "new\na\nb\nc\nd\n", head + "@@ -1,3 +1,4 @@\n+new\n a\n b\n c\n"},
      {"all deleted", "a\nb\n", "", head + "@@ -1,2 +0,0 @@\n-a\n-b\n"},
      {"two hunks far apart", Lines(1, 20), Lines(1, 2) + "L3\n" + Lines(4, 16) + "L17\n" + Lines(18, 20),
       head + "@@ -1,6 +1,6 @@\n l1\n l2\n-l3\n+L3\n l4\n l5\n l6\n"
              "@@ -14,7 +14,7 @@\n l14\n l15\n l16\n-l17\n+L17\n l18\n l19\n l20\n"},
      {"one hunk when close", Lines(1, 16), Lines(1, 4) + "L5\n" + Lines(6, 10) + "L11\n" + Lines(12, 16),
       head + "@@ -2,13 +2,13 @@\n l2\n l3\n l4\n-l5\n+L5\n l6\n l7\n l8\n l9\n l10\n-l11\n+L11\n l12\n l13\n l14\n"},
      {"replaced and moved", "x\na\nb\nc\n", "a\nb\nc\nx\n", head + "@@ -1,4 +1,4 @@\n-x\n a\n b\n c\n+x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(TextDiff(c.disk, c.recovered), c.diff) << c.what;
}

// 50000 lines, none of them alike, must give the one-line summary instead of a listing.
TEST(RecoveryDiff, TooManyChangesSayTheWholeFileDiffers) {
  std::string disk, recovered;
  for (int i = 0; i < 50000; ++i) {
    disk.append("d").append(std::to_string(i)).append("\n");
    recovered.append("r").append(std::to_string(i)).append("\n");
  }
  EXPECT_EQ(TextDiff(disk, recovered),
            "--- disk\n+++ recovered\n"
            "The whole file differs (50000 lines on disk, 50000 recovered): too many changes to list.\n");
  // A long file with a few changes is still listed.
  std::string edited = disk;
  edited.replace(edited.find("d25000\n"), 7, "changed\n");
  EXPECT_NE(TextDiff(disk, edited).find("@@ -24998,7 +24998,7 @@\n d24997\n"), std::string::npos);
}

TEST_F(Recovery, DamagedFilesAreSkipped) {
  RecoveryEntry e;
  e.originalPath = "/p/main.src";
  e.projectPath = "";
  e.writtenAt = 100;
  e.diskTimeAtLoad = 50;
  e.ownerPid = 77;
  e.ownerInstance = "beef";
  e.text = "line 1\nline 2\n";
  const std::string good = FormatRecoveryFile(e);
  RecoveryEntry back;
  ASSERT_TRUE(ParseRecoveryFile(good, &back));
  EXPECT_EQ(back.text, e.text);
  std::string later = good;  // a later writer's extra key is passed over
  // An unknown key is inserted just before the blank line that ends the header.
  later.insert(later.find("\n\n"), "\ncolour=blue");
  EXPECT_TRUE(ParseRecoveryFile(later, &back));

  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each variant must be rejected on its own. They include a wrong version line, a missing header
  // end, a wrong text length, a bad or missing number, a value past the 64-bit range, bad percent
  // escapes, a repeated key, a slash in the instance, and a changed check value.
  const std::string damaged[] = {
      "",
      "tarvik-recovery 1\n",
      replaced("tarvik-recovery 1", "tarvik-recovery 2"),
      replaced("tarvik-recovery 1", "garbage"),
      replaced("\n\n", "\n"),                       // no end of header
      good.substr(0, good.size() - 1),              // text cut short
      good + "x",                                   // text too long
      replaced("line 2", "line 3"),                 // text changed
      replaced("pid=77", "pid=0"),
      replaced("pid=77", "pid=seventy"),
      replaced("pid=77\n", ""),                     // key missing
      replaced("written=100", "written=-5"),
      replaced("written=100", "written=99999999999999999999999"),
      replaced("size=14", "size=18446744073709551616"),
      replaced("path=/p/main.src", "path="),
      replaced("path=/p/main.src", "path=/p/%G1.src"),
      replaced("path=/p/main.src", "path=/p/main%2"),
      replaced("path=/p/main.src", "path=/p/main.src\npath=/q/x.src"),  // key twice
      replaced("instance=beef", "instance=be/ef"),
      replaced("check=", "check=0"),
      replaced("disktime=50", "disktime 50"),
      std::string(good.size(), '\0'),
  };
  // A parse failure must return false; a damaged file must never yield an entry.
  for (const std::string& bytes : damaged)
    EXPECT_FALSE(ParseRecoveryFile(bytes, &back)) << bytes;
  // Every shorter piece of a good file, as a kill during a copy leaves it.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ParseRecoveryFile(good.substr(0, n), &back)) << n;

  // In the folder they are passed over; a good one beside them is offered.
  fs::create_directories(dir);
  // The damaged files get owner names in the same form as the good one, so only their contents can
  // cause them to be skipped.
  int i = 0;
  for (const std::string& bytes : damaged)
    ASSERT_TRUE(WriteFileAtomic(dir + "/77-beef-" + std::to_string(i++) + ".rec", bytes));
  ASSERT_TRUE(WriteFileAtomic(dir + "/77-beef-good.rec", good));
  // Good contents under a name without the pid-instance form must not be offered.
  ASSERT_TRUE(WriteFileAtomic(dir + "/not-ours.rec", good));
  const std::vector<RecoveryEntry> found = RecoveryStore(dir).pending("", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].recoveryPath, dir + "/77-beef-good.rec");
}

// A plain file named state sits where a folder is needed, so the store cannot create its folder.
TEST_F(Recovery, FolderThatCannotBeMadeIsReported) {
  MakeFile("state", "a file where the folder should be");
  RecoveryStore store(dir);
  std::string error;
  EXPECT_FALSE(store.write("NONAME1.SRC", "", 0, "text", &error));
  // The error must name the path that blocked the folder.
  EXPECT_NE(error.find(root + "/state"), std::string::npos) << error;
  EXPECT_TRUE(store.pending("", true).empty());
}

TEST(RecoveryDir, StateHomeElseHome) {
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const char* oldHome = std::getenv("HOME");
  const std::string savedState = oldState ? oldState : "", savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_STATE_HOME", "/s", 1);
  // The default constructor uses the same folder as DefaultRecoveryDir, taken from the absolute
  // XDG_STATE_HOME.
  EXPECT_EQ(RecoveryStore().dir(), "/s/tarvik/recovery");
  ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(DefaultRecoveryDir(), "/home/u/.local/state/tarvik/recovery");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(DefaultRecoveryDir(), "/home/u/.local/state/tarvik/recovery");
  // Both variables are put back so that later tests see the caller's environment.
  if (oldState) ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
  ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace tarvik::editor
