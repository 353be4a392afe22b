/*
 * Tests the problem-report pieces. WriteBtsList writes the BTS list file. ProblemReportFiles
 * gathers the project, system and tool files and records the missing ones. CreateProblemArchive
 * packs them with tar through a replaceable runner, then lists the archive to confirm every file
 * is inside. It keeps any earlier archive when that fails. ProblemReportStatus turns the result
 * into text, and StampProjectVersion edits the project file. The fixture writes a small tree with
 * distinct contents and a ProjectSettings that points into it.
 */
#include "ide/workspace/problem_report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ide/workspace/ini.h"
#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

// Empty pieces are skipped, so a trailing newline adds no member; "a\n\nb\n" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> r;
  size_t s = 0;
  while (s < text.size()) {
    size_t e = text.find('\n', s);
    if (e == std::string::npos) e = text.size();
    if (e > s) r.push_back(text.substr(s, e - s));
    s = e + 1;
  }
  return r;
}

class ProblemReport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"proj/main.src", "proj/util.src", "proj/demo.inc", "proj/demo.pjt", "bin/korasm",
                          "bin/kasm88", "dev/88C9001.Dev", "sys/S1208100.Dat", "sys/Eid8100.Dat",
                          "cfg/voka.env", "reg/88C9001.reg"})
      test::WriteFile(d / f, std::string("content of ") + f);
    p.projectPath = d / "proj/demo.pjt";
    p.family = "KOR8";
    p.device = "88C9001";
    p.asmFlag = 1;
    p.asmFile = "kasm88";
    p.eosVer = "100";
    p.eidVer = "100";
    // gone.src is never written, so it must be reported as missing.
    p.sources = {{d / "proj/main.src"}, {d / "proj/util.src"}, {d / "proj/gone.src"}};
    // The same include is named once relatively and once by full path, and the archive must hold
    // it only once.
    p.includes = {{"demo.inc"}, {d / "proj/demo.inc"}};
    src.project = &p;
    src.btsList = d / "proj/Send/BTSList.Dat";
    src.envFile = d / "cfg/voka.env";
    src.chosenFile = d / "reg/88C9001.reg";
    src.deviceDir = d / "dev";
    src.binDir = d / "bin";
    src.systemDir = d / "sys";
  }
  test::TempDir d;
  ProjectSettings p;
  ProblemReportSources src;
};

TEST_F(ProblemReport, BtsListKeepsItsKeys) {
  std::string path = d / "BTSList.Dat";
  // Flags 1, 2 and 3 become B, T and S. Addresses are uppercase hex padded to four digits, so 0x2A
  // becomes "002A", while 0xABCDE keeps all five digits.
  ASSERT_TRUE(WriteBtsList(path, {{"/p/main.src", 14, 1, 0x2A, "ld r0, #1"}, {"/p/util.src", 3, 2, 0x1234, "nop"},
                                  {"/p/util.src", 5, 3, 0xABCDE, "ret"}}));
  IniFile f;
  ASSERT_TRUE(f.Load(path));
  EXPECT_EQ(f.GetString("BTSList0", "Source_File"), "/p/main.src");
  EXPECT_EQ(f.GetInt("BTSList0", "Line_No", 0), 14);
  EXPECT_EQ(f.GetString("BTSList0", "Flag_Type"), "B");
  EXPECT_EQ(f.GetString("BTSList0", "Address"), "002A");
  EXPECT_EQ(f.GetString("BTSList1", "Flag_Type"), "T");
  EXPECT_EQ(f.GetString("BTSList2", "Flag_Type"), "S");
  EXPECT_EQ(f.GetString("BTSList2", "Address"), "ABCDE");
  // The key name is spelled as the readers of the file expect it.
  EXPECT_NE(test::ReadFile(path).find("Instrction=ret"), std::string::npos);
}

TEST_F(ProblemReport, ArchiveHoldsTheListedFilesAndNamesTheMissingOnes) {
  std::filesystem::create_directories(d / "proj/Send");
  // An empty BTS list is written so the file exists and can be packed.
  ASSERT_TRUE(WriteBtsList(src.btsList, {}));
  ProblemFileList list = ProblemReportFiles(src);
  EXPECT_EQ(list.missing, std::vector<std::string>{d / "proj/gone.src"});
  // The same include named twice is packed once; the system files are found
  // by either name.
  std::vector<std::string> want = {"proj/main.src", "proj/util.src", "proj/demo.inc", "proj/Send/BTSList.Dat",
                                   "cfg/voka.env", "proj/demo.pjt", "reg/88C9001.reg", "dev/88C9001.Dev",
                                   "bin/korasm", "bin/kasm88", "sys/S1208100.Dat", "sys/Eid8100.Dat"};
  // The order is checked as well as the contents, because the archive members are compared
  // position by position below.
  ASSERT_EQ(list.files.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(list.files[i], d / want[i]);

  ArchiveResult r = CreateProblemArchive(d / "proj/Send", ProblemArchiveName(p.projectPath), list.files);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.archive, d / "proj/Send/demo.tar.gz");
  std::string listing;
  ASSERT_EQ(RunProgram({"tar", "-tzf", r.archive}, &listing), 0) << listing;
  std::vector<std::string> members = Lines(listing);
  ASSERT_EQ(members.size(), want.size()) << listing;
  // The listing shows members without their leading '/', so one is added before comparing.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ("/" + members[i], d / want[i]);
  // The status joins the archive line and the missing files with CR-LF.
  EXPECT_EQ(ProblemReportStatus(r, list.missing),
            "Send file : " + d / "proj/Send/demo.tar.gz" + "\r\nLeft out (not found): " + d / "proj/gone.src");

  // Without the user's consent the project's own files stay out.
  src.projectFiles = false;
  list = ProblemReportFiles(src);
  EXPECT_TRUE(list.missing.empty());
  EXPECT_EQ(list.files.front(), src.btsList);
}

TEST_F(ProblemReport, FailedTarRunKeepsTheEarlierArchive) {
  test::WriteFile(d / "Send/demo.tar.gz", "earlier");
  // tar's exit status decides: a file that vanished makes it fail.
  ArchiveResult r = CreateProblemArchive(d / "Send", "demo.tar.gz", {d / "proj/main.src", d / "proj/vanished"});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("tar failed (exit status 2)"), std::string::npos) << r.error;
  EXPECT_EQ(test::ReadFile(d / "Send/demo.tar.gz"), "earlier");
  // The .part file that tar writes into is removed, and the earlier archive stays as it was.
  EXPECT_FALSE(std::filesystem::exists(d / "Send/demo.tar.gz.part"));
  EXPECT_EQ(ProblemReportStatus(r, {}).rfind("Not sent: tar failed", 0), 0u);

  // A runner that cannot start tar at all.
  r = CreateProblemArchive(d / "Send", "demo.tar.gz", {d / "proj/main.src"},
                           [](const std::vector<std::string>&, std::string* out) {
                             *out = "cannot start tar: No such file or directory";
                             return -1;
                           });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "cannot start tar: No such file or directory");
}

// Sources kept elsewhere and linked into the project go in with their content.
TEST_F(ProblemReport, LinkedSourcesGoInAsTheirContent) {
  test::WriteFile(d / "elsewhere/real.src", "the real source");
  std::filesystem::create_symlink(d / "elsewhere/real.src", d / "proj/linked.src");
  p.sources = {{d / "proj/linked.src"}};
  // Clearing btsList puts the linked source at the head of the list.
  src.btsList.clear();
  ProblemFileList list = ProblemReportFiles(src);
  ASSERT_EQ(list.files.front(), d / "proj/linked.src");
  std::filesystem::create_directories(d / "proj/Send");
  ArchiveResult r = CreateProblemArchive(d / "proj/Send", "demo.tar.gz", list.files);
  ASSERT_TRUE(r.ok) << r.error;
  std::filesystem::create_directories(d / "out");
  std::string out;
  ASSERT_EQ(RunProgram({"tar", "-xzf", r.archive, "-C", d / "out"}, &out), 0) << out;
  // Extraction recreates the absolute path under out, because the leading '/' was stripped.
  const std::string unpacked = d / "out" + (d / "proj/linked.src");
  EXPECT_FALSE(std::filesystem::is_symlink(unpacked));
  EXPECT_EQ(test::ReadFile(unpacked), "the real source");
}

// Success is claimed only when the archive read back holds every listed file.
TEST_F(ProblemReport, ArchiveLackingAFileIsNoSuccess) {
  // substr(1) drops the leading '/', to match how the faked tar listings name members.
  const std::string a = (d / "proj/main.src").substr(1), b = (d / "proj/util.src").substr(1);
  struct Case {
    std::string listing;
    const char* lacking;  // nullptr: success
  } cases[] = {
      {"-rw-r--r-- me/me 10 2026-01-01 10:00 " + a + "\n-rw-r--r-- me/me 10 2026-01-01 10:00 " + b +
           "\n",
       nullptr},
      {"-rw-r--r-- me/me 10 2026-01-01 10:00 " + a + "\nhrw-r--r-- me/me 0 2026-01-01 10:00 " + b +
           " link to " + a + "\n",
       nullptr},
      {"-rw-r--r-- me/me 10 2026-01-01 10:00 " + a + "\n", "the archive lacks /"},
      {"-rw-r--r-- me/me 10 2026-01-01 10:00 " + a + "\nlrwxrwxrwx me/me 0 2026-01-01 10:00 " + b +
           " -> /x\n",
       "(only as a link)"},
  };
  for (const Case& c : cases) {
    test::WriteFile(d / "Send/demo.tar.gz", "earlier");
    int calls = 0;
    // The fake runner's first call creates the archive at argv[2] and its second call returns the
    // case's listing. A regular entry or a hard link counts as present, but an absent file or a
    // symbolic link does not.
    ArchiveResult r = CreateProblemArchive(
        d / "Send", "demo.tar.gz", {d / "proj/main.src", d / "proj/util.src"},
        [&](const std::vector<std::string>& argv, std::string* out) {
          if (calls++ == 0) {
            test::WriteFile(argv[2], "packed");
            return 0;
          }
          *out = c.listing;
          return 0;
        });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(r.ok, c.lacking == nullptr) << c.listing << r.error;
    if (c.lacking) {
      EXPECT_NE(r.error.find(c.lacking), std::string::npos) << r.error;
      EXPECT_NE(r.error.find(b), std::string::npos) << r.error;
      // When verification fails, the earlier archive must still hold its old content.
      EXPECT_EQ(test::ReadFile(d / "Send/demo.tar.gz"), "earlier");
      EXPECT_EQ(ProblemReportStatus(r, {}).rfind("Not sent: the archive lacks", 0), 0u);
    }
  }
}

TEST_F(ProblemReport, VersionStampedIntoTheProject) {
  test::WriteFile(p.projectPath, "[Project]\r\nVer=VOKA 1.00 PRJ\r\n[Other]\r\nk=v\r\n");
  // The value of Ver is copied into a new Version key right after it, in the same section.
  ASSERT_TRUE(StampProjectVersion(p.projectPath));
  EXPECT_EQ(test::ReadFile(p.projectPath),
            "[Project]\r\nVer=VOKA 1.00 PRJ\r\nVersion=VOKA 1.00 PRJ\r\n[Other]\r\nk=v\r\n");
  // A project file that is missing cannot be stamped.
  EXPECT_FALSE(StampProjectVersion(d / "none.pjt"));
  // The archive name is cut at the first dot, so "my.proj.pjt" becomes "my.tar.gz".
  EXPECT_EQ(ProblemArchiveName("/x/my.proj.pjt"), "my.tar.gz");
}

}  // namespace
}  // namespace tarvik
