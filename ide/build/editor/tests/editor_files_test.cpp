// Files as the editor writes them: bytes kept, saves through a temporary name
// (links followed, modes kept, failures leave the old file), backup names,
// the disk check and the open-file list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ide/build/editor/editor_files.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;

// TearDown restores the directory's mode first, because FailedSaveKeepsOldFile leaves it 0555 and
// remove_all could then not delete the files inside.
class EditorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array, not
    // a string literal.
    char tmpl[] = "/tmp/edfiles.XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    ::chmod(dir.c_str(), 0755);
    fs::remove_all(dir);
  }
  std::string dir;
};

TEST_F(EditorFiles, SaveKeepsBytesModeAndLinks) {
  const std::string target = dir + "/main.src";
  // CR LF ends, a tab and bytes above 0x7F check that a save and a read change no line ends and no
  // bytes.
  const std::string crlf = "ld r0, #1\r\n\tnop ; \xE9t\xE9\r\nend";
  ASSERT_TRUE(WriteFileAtomic(target, crlf));
  EXPECT_EQ(*ReadFileBytes(target), crlf);

  ::chmod(target.c_str(), 0640);
  // The relative target resolves against the link's own directory, so link.src points at main.src.
  fs::create_symlink("main.src", dir + "/link.src");
  std::string error;
  ASSERT_TRUE(WriteFileAtomic(dir + "/link.src", "new\n", &error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir + "/link.src"));  // the link stays a link
  EXPECT_EQ(*ReadFileBytes(target), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The 07777 mask keeps permission, setuid, setgid and sticky bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing left beside it.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// Any directory entry whose name starts with a dot is taken as a left-over temporary file.
TEST_F(EditorFiles, FailedSaveKeepsOldFile) {
  // The rename cannot replace a directory, whoever runs the test.
  const std::string blocked = dir + "/blocked.src";
  fs::create_directory(blocked);
  { std::ofstream(blocked + "/keep") << "kept"; }
  std::string error;
  EXPECT_FALSE(WriteFileAtomic(blocked, "new\n", &error));
  EXPECT_NE(error.find("blocked.src"), std::string::npos) << error;
  EXPECT_EQ(*ReadFileBytes(blocked + "/keep"), "kept");
  for (const auto& e : fs::directory_iterator(dir))  // no temporary file left behind
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  // A missing parent directory makes the save fail as well.
  EXPECT_FALSE(WriteFileAtomic(dir + "/missing/x.src", "x", &error));

  // Root passes directory permission checks, so this case only means something for other users.
  if (::geteuid() != 0) {  // an unwritable directory stops only other users
    const std::string target = dir + "/main.src";
    ASSERT_TRUE(WriteFileAtomic(target, "old\n"));
    ::chmod(dir.c_str(), 0555);
    // With the directory 0555 no new file can be made in it, so the save fails and the old text
    // stays.
    EXPECT_FALSE(WriteFileAtomic(target, "new\n", &error));
    EXPECT_EQ(*ReadFileBytes(target), "old\n");
  }
}

TEST_F(EditorFiles, BackupNamesAndDiskCheck) {
  // Everything from the file name's first dot is replaced by ".$$$", and a name with no dot gets
  // it appended; dots in directory names are left alone.
  EXPECT_EQ(BackupPath("/p/v1.2/main.src"), "/p/v1.2/main.$$$");
  EXPECT_EQ(BackupPath("/p/main.old.src"), "/p/main.$$$");
  EXPECT_EQ(BackupPath("/p/makefile"), "/p/makefile.$$$");

  const std::string f = dir + "/a.src";
  ASSERT_TRUE(WriteFileAtomic(f, "one\n"));
  FileStamps stamps;
  stamps.take(*FileTime(f));
  EXPECT_EQ(CheckDisk(f, stamps), DiskChange::kNone);
  // A change on disk with the same size and a new time.
  const auto t0 = fs::last_write_time(f);
  { std::ofstream(f) << "two\n"; }
  // The size stays the same, so only the time, pushed two seconds past t0, can show the change.
  fs::last_write_time(f, t0 + std::chrono::seconds(2));
  std::int64_t now = 0;
  // CheckDisk stores the disk time it saw in now; once it is recorded as accepted, that same disk
  // state reports kNone, and declinedChange reports that the user kept the window's text.
  EXPECT_EQ(CheckDisk(f, stamps, &now), DiskChange::kChanged);
  stamps.accepted = now;  // the user kept the window's text
  EXPECT_EQ(CheckDisk(f, stamps), DiskChange::kNone);
  EXPECT_TRUE(stamps.declinedChange());
  fs::remove(f);
  EXPECT_EQ(CheckDisk(f, stamps), DiskChange::kMissing);
  EXPECT_FALSE(ReadFileBytes(f).has_value());
}

TEST_F(EditorFiles, ReadsOnlyRegularFilesUpToTheSourceLimit) {
  const std::string fifo = dir + "/pipe.src", huge = dir + "/huge.src";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it would block
  {
    std::ofstream(huge).close();
    // 64 << 20 is 67,108,864 bytes, the 64 MB in the message, so the file is 67,108,865 bytes.
    fs::resize_file(huge, (std::uintmax_t{64} << 20) + 1);  // sparse, one byte over
  }
  const struct {
    std::string path, says;
  } cases[] = {
      {fifo, "cannot read " + fifo + ": not a regular file"},
      {"/dev/zero", "cannot read /dev/zero: not a regular file"},  // would never end
      {huge, huge + " is larger than 64 MB, the most a file of this kind may hold"},
      {dir, dir + " is a directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ReadFileBytes(c.path, &error).has_value()) << c.path;
    // The whole message is compared, path included.
    EXPECT_EQ(error, c.says);
  }
}

TEST(OpenFiles, ListAndNewNames) {
  OpenFileList list;
  list.add("/p/Main.src");
  // Paths compare without regard to case, and paths() returns them upper-cased.
  EXPECT_TRUE(list.contains("/P/MAIN.SRC"));
  list.rename("/p/main.SRC", "/p/new.src");
  EXPECT_EQ(list.paths(), std::vector<std::string>{"/P/NEW.SRC"});
  list.remove("/p/New.src");
  EXPECT_TRUE(list.paths().empty());

  // The result is one more than the highest NONAME number given: {"NONAME2.SRC"} gives 3, so the
  // gap at 1 is not reused, and names without a number, such as NONAMEX.SRC, do not count.
  EXPECT_EQ(NextNonameName({}), "NONAME1.SRC");
  EXPECT_EQ(NextNonameName({"NONAME1.SRC", "NONAME2.SRC"}), "NONAME3.SRC");
  EXPECT_EQ(NextNonameName({"NONAME2.SRC"}), "NONAME3.SRC");
  EXPECT_EQ(NextNonameName({"/p/main.src", "noname1.src", "NONAMEX.SRC"}), "NONAME2.SRC");
  EXPECT_TRUE(IsNonameFile("/p/noname7.src"));
  // Only the file name counts, not a directory called noname.
  EXPECT_FALSE(IsNonameFile("/noname/main.src"));
}

TEST(Lines, SplitKeepsBothLineEnds) {
  // CR LF and LF are both stripped, the empty line between two LFs stays, and a final break starts
  // no extra line.
  const auto lines = SplitLines("a\r\nb\n\nc");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "c");
  EXPECT_EQ(SplitLines("x\n").size(), 1u);
  // The first line end found decides, even if later lines end differently.
  EXPECT_STREQ(LineEndOf("a\r\nb\n"), "\r\n");
  EXPECT_STREQ(LineEndOf("a\nb\r\n"), "\n");
}

TEST(Lines, ChangedLinesSpanWholeLinesAndKeepLineBreaksOutside) {
  struct Case {
    const char* what;
    std::string from, to;
    std::string fromPart, toPart;  // what is replaced, and by what
  };
  const Case cases[] = {
      {"equal", "a\nb\n", "a\nb\n", "", ""},
      {"a line inserted", "a\nb\nc\n", "a\nX\nb\nc\n", "b", "X\nb"},
      {"a line removed", "a\nX\nb\nc\n", "a\nb\nc\n", "X\nb", "b"},
      {"inside a line", "a\nld r5\nc\n", "a\nld r6\nc\n", "ld r5", "ld r6"},
      {"at the end, no final break", "a\nb", "a\nbc", "b", "bc"},
      {"at the start", "a\nb\n", "Xa\nb\n", "a", "Xa"},
      {"CR-LF kept with its LF", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "b", "B"},
      {"one long line", std::string(1000, 'x'), std::string(500, 'x') + "y" + std::string(499, 'x'),
       std::string(1000, 'x'), std::string(500, 'x') + "y" + std::string(499, 'x')},
      {"to empty", "a\nb\n", "", "a\nb\n", ""},
  };
  for (const Case& c : cases) {
    // The span covers whole lines but leaves the break after the last changed line outside it, so
    // CR LF stays out of "b"; "to empty" takes the breaks too, and a one-character change in a
    // 1000-character line replaces the whole line.
    const ChangedSpan s = ChangedLines(c.from, c.to);
    ASSERT_LE(s.start, s.fromEnd) << c.what;
    ASSERT_LE(s.start, s.toEnd) << c.what;
    EXPECT_EQ(c.from.substr(s.start, s.fromEnd - s.start), c.fromPart) << c.what;
    EXPECT_EQ(c.to.substr(s.start, s.toEnd - s.start), c.toPart) << c.what;
    // The replacement gives the new text.
    EXPECT_EQ(c.from.substr(0, s.start) + c.to.substr(s.start, s.toEnd - s.start) + c.from.substr(s.fromEnd), c.to)
        << c.what;
  }
}

}  // namespace
}  // namespace tarvik::editor
