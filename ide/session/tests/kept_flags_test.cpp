// The file a project keeps its flags in: what is written, what is read back,
// and the files that are refused whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ide/session/kept_flags.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Reads the file's bytes unchanged. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own folder under /tmp holding two sources, one inside a folder whose name has
// a space. The project file itself is never created, and TearDown removes the whole folder.
class KeptFlagsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/keptflags.XXXXXX";
    dir = ::mkdtemp(tmpl);
    project = dir + "/demo.pjt";
    fs::create_directories(dir + "/lib dir");
    std::ofstream(dir + "/main.src") << "nop\n";
    std::ofstream(dir + "/lib dir/util.src") << "nop\n";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir, project;
};

TEST_F(KeptFlagsFile, WrittenBesideTheProjectAndReadBack) {
  // The flags file sits beside the project, with the project's extension replaced by .flags.
  EXPECT_EQ(KeptFlagsPathFor(project), dir + "/demo.flags");
  const std::string path = KeptFlagsPathFor(project);
  // Line indexes are 0-based here and are written 1-based: 11 becomes 12, 0 becomes 1 and 999999
  // becomes 1000000. Files inside the project's folder are written relative with "./", and the one
  // outside keeps its absolute path.
  const std::vector<BtsFlag> flags = {{dir + "/main.src", 11, kBreakPoint, 0x12, "nop"},
                                      {dir + "/lib dir/util.src", 0, kStopPoint, 0, {}},
                                      {dir + "/main.src", 11, kBreakPoint, 0x12, "nop"},  // once
                                      {dir + "/main.src", 11, kTriggerPoint, 0, {}},
                                      {"/elsewhere/x.src", 999999, kTriggerPoint, 0, {}}};
  std::string error;
  ASSERT_TRUE(WriteKeptFlags(path, flags, project, &error)) << error;
  EXPECT_EQ(ReadAll(path),
            "TARVIK-FLAGS 1\nTrigger 1000000 /elsewhere/x.src\nStop 1 ./lib dir/util.src\n"
            "Break 12 ./main.src\nTrigger 12 ./main.src\n");
  // Nothing but the file is left in the folder (the temporary file was renamed).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

  std::vector<BtsFlag> back;
  // Reading turns "./" names back into paths under the project's folder and 1-based numbers back
  // into indexes. The duplicate Break was written once, so four flags come back.
  ASSERT_TRUE(ReadKeptFlags(path, project, &back, &error)) << error;
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[0].file, "/elsewhere/x.src");
  EXPECT_EQ(back[0].lineIndex, 999999);
  EXPECT_EQ(back[0].kind, kTriggerPoint);
  EXPECT_EQ(back[1].file, dir + "/lib dir/util.src");
  EXPECT_EQ(back[1].kind, kStopPoint);
  EXPECT_EQ(back[2].file, dir + "/main.src");
  EXPECT_EQ(back[2].lineIndex, 11);
  EXPECT_EQ(back[2].kind, kBreakPoint);
  // Written again from what was read: the same text.
  EXPECT_EQ(FormatKeptFlags(back, project), ReadAll(path));

  // No flags left: the file says so, and reads back as none.
  ASSERT_TRUE(WriteKeptFlags(path, {}, project, &error));
  // Even an empty list writes the header line, which is what marks the file as one of kept flags.
  EXPECT_EQ(ReadAll(path), "TARVIK-FLAGS 1\n");
  ASSERT_TRUE(ReadKeptFlags(path, project, &back, &error));
  EXPECT_TRUE(back.empty());
}

// Each case must fail with the exact message, whose line number counts from 1 and is 0 for an
// empty text.
TEST_F(KeptFlagsFile, AMalformedFileIsRefusedWhole) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"empty", "", "line 0: not a file of kept flags"},
      {"another file", "[Project]\nVer=1\n", "line 1: not a file of kept flags"},
      {"a later version", "TARVIK-FLAGS 2\nBreak 1 main.src\n", "line 1: not a file of kept flags"},
      {"unknown kind", "TARVIK-FLAGS 1\nBreak 1 main.src\nbreak 2 main.src\n", "line 3: unknown kind"},
      {"no file", "TARVIK-FLAGS 1\nBreak 1\n", "line 2: expected a kind, a line and a file"},
      {"empty line", "TARVIK-FLAGS 1\n\n", "line 2: expected a kind, a line and a file"},
      {"line 0", "TARVIK-FLAGS 1\nStop 0 main.src\n", "line 2: bad line number"},
      {"leading zero", "TARVIK-FLAGS 1\nStop 012 main.src\n", "line 2: bad line number"},
      {"negative", "TARVIK-FLAGS 1\nStop -3 main.src\n", "line 2: bad line number"},
      {"too far", "TARVIK-FLAGS 1\nStop 1000001 main.src\n", "line 2: bad line number"},
      {"huge", "TARVIK-FLAGS 1\nStop 99999999999 main.src\n", "line 2: bad line number"},
      {"two blanks", "TARVIK-FLAGS 1\nStop 3  main.src\n", "line 2: bad file name"},
      {"carriage return", "TARVIK-FLAGS 1\nStop 3 main.src\r\n", "line 2: bad file name"},
      {"control character", std::string("TARVIK-FLAGS 1\nStop 3 ma\0in.src\n", 32), "line 2: bad file name"},
      {"cut short", "TARVIK-FLAGS 1\nBreak 1 main.src", "line 2: the line does not end"},
  };
  for (const auto& c : cases) {
    // The list starts with one entry, so a refused parse can be shown to leave the caller's list
    // as it was.
    std::vector<BtsFlag> flags = {{"untouched", 1, kBreakPoint, 0, {}}};
    std::string error;
    EXPECT_FALSE(ParseKeptFlags(c.text, project, &flags, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(flags.size(), 1u) << c.name;  // nothing taken from a file refused
  }
  // Too many flags, and a file too large to be one.
  std::string many = "TARVIK-FLAGS 1\n";
  for (std::size_t i = 1; i <= kMaxKeptFlags + 1; ++i) many += "Break " + std::to_string(i) + " m.src\n";
  std::string error;
  // A null output list is accepted when only the verdict and the error are needed.
  EXPECT_FALSE(ParseKeptFlags(many, project, nullptr, &error));
  EXPECT_EQ(error, "line " + std::to_string(kMaxKeptFlags + 2) + ": too many flags");
  const std::string path = dir + "/demo.flags";
  // One byte over the size limit is enough for the file to be refused.
  std::ofstream(path) << std::string(kMaxKeptFlagsFileSize + 1, 'x');
  EXPECT_FALSE(ReadKeptFlags(path, project, nullptr, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
  // Only a regular file is read: a FIFO would keep the IDE waiting.
  const std::string fifo = dir + "/fifo.flags";
  // Opening a FIFO for reading blocks until something writes to it. Refusing anything but a
  // regular file avoids that wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadKeptFlags(fifo, project, nullptr, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // A file that does not exist is also refused.
  EXPECT_FALSE(ReadKeptFlags(dir + "/none.flags", project, nullptr, &error));
}

TEST(KeptFlagsNotice, ListsEachDroppedFlag) {
  EXPECT_EQ(DroppedFlagsNotice({{"/p/main.src", 4, kBreakPoint, 0, {}}, {"/p/lib/u.src", 0, kStopPoint, 0, {}}}),
            "These kept flags were dropped: their lines no longer hold code.\r\n"
            "main.src line 5 (Break)\r\nu.src line 1 (Stop)");
}

}  // namespace
}  // namespace tarvik
