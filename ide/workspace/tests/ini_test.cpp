/*
 * Tests the INI document. Parsing must reproduce any text byte for byte, lookups ignore case and
 * take the first match, and integer and boolean reads fall back to a default. Edits must leave
 * every untouched line, spelling and line end as it was. Load, Save and WriteFileAtomic are
 * exercised against real files. WriteFileAtomic must replace files through a rename and write
 * devices and FIFOs in place. It must refuse directories, sockets, symlink loops and unwritable
 * folders with an error that names the path.
 */
#include "ide/workspace/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The cases cover empty text, CR-LF, a missing final line end, a byte-order mark, text before the
// first section, mixed line ends, and lone CRs.
TEST(IniParse, UntouchedDocumentsSerializeByteForByte) {
  const char* cases[] = {
      "",
      "[A]\nk=v\n",
      "[A]\r\nk=v\r\n; comment\r\n\r\n[B]\r\nx = 1\r\n",
      "[A]\nk=v",                       // no line end at the end
      "\xEF\xBB\xBF[A]\r\nk=v\r\n",     // byte-order mark
      "junk before\n[A]\r\nmixed=1\nends\r\n",
      "[A]\rk=v\r",                     // lone CRs stay inside the text
  };
  for (const char* c : cases) EXPECT_EQ(IniFile::Parse(c).Serialize(), c) << c;
}

// The two sections differ only in case and count as one name. "  ViewAddr = 0 " comes back trimmed
// as "0", and only the first '=' splits key from value, so "a=b" survives.
TEST(IniParse, LooksUpWithoutRegardToCaseAndFirstMatchWins) {
  IniFile f = IniFile::Parse(
      "\xEF\xBB\xBF[System Information]\r\n  ViewAddr = 0 \r\n;Dock=0\r\nName=a=b\r\n"
      "[system information]\r\nviewaddr=1\r\nLate=7\r\n");
  EXPECT_EQ(f.Get("SYSTEM INFORMATION", "viewADDR"), "0");
  EXPECT_EQ(f.Get("System Information", "Name"), "a=b");
  EXPECT_FALSE(f.HasKey("System Information", "Dock"));  // a comment
  EXPECT_EQ(f.GetInt("System Information", "Late", 0), 7);  // found in the second copy
  EXPECT_FALSE(f.Get("Other", "ViewAddr"));
}

// GetInt returns the default for trailing letters, an empty value, hex, and a number beyond the
// 32-bit range. For GetBool only "0" reads false here; the other values give true with a default
// of true.
TEST(IniParse, IntegersAndBooleans) {
  struct Case {
    const char* value;
    int32_t asInt;  // with default -5
    bool asBool;    // with default true
  } cases[] = {
      {"12", 12, true},     {" -3 ", -3, true}, {"0", 0, false},     {"+4", 4, true},
      {"12abc", -5, true},  {"", -5, true},     {"0x10", -5, true},  {"99999999999", -5, true},
  };
  for (const Case& c : cases) {
    IniFile f = IniFile::Parse(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(f.GetInt("S", "k", -5), c.asInt) << c.value;
    EXPECT_EQ(f.GetBool("S", "k", true), c.asBool) << c.value;
  }
}

// Each case parses before, applies one edit, and compares the serialized text with after exactly.
TEST(IniEdit, EditsKeepEverythingElse) {
  struct Case {
    const char* name;
    const char* before;
    std::function<void(IniFile&)> edit;
    const char* after;
  } cases[] = {
      {"change in place keeps key spelling and CR-LF",
       "; top\r\n[Comm Information]\r\nCommPort=COM1\r\nBaudrate=19200\r\n",
       [](IniFile& f) { f.Set("COMM INFORMATION", "commport", "/dev/ttyUSB0"); },
       "; top\r\n[Comm Information]\r\nCommPort=/dev/ttyUSB0\r\nBaudrate=19200\r\n"},
      {"new key goes after the last key, before the gap",
       "[A]\nx=1\n\n; about B\n[B]\ny=2\n",
       [](IniFile& f) { f.Set("a", "z", "3"); },
       "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n"},
      {"new section at the end in the file's line-end style",
       "[A]\r\nx=1",
       [](IniFile& f) { f.SetInt("B", "n", -2); },
       "[A]\r\nx=1\r\n\r\n[B]\r\nn=-2\r\n"},
      {"clear keeps the place of the first copy and drops the others",
       "[L]\nCount=2\nSrc0=a\n\n[M]\nk=1\n[l]\nSrc9=old\n",
       [](IniFile& f) {
         // ClearSection empties the first [L] and removes the later [l] copy entirely. SetInt then
         // puts Count back at the first copy's place.
         f.ClearSection("L");
         f.SetInt("L", "Count", 0);
       },
       "[L]\nCount=0\n\n[M]\nk=1\n"},
      {"erase section and key",
       "[A]\nx=1\n[B]\ny=2\nw=3\n",
       [](IniFile& f) {
         // Both names are given in a different case from the file, which shows that erasing
         // matches case-insensitively too.
         f.EraseSection("a");
         f.EraseKey("b", "Y");
       },
       "[B]\nw=3\n"},
      {"a value with a line break stays one line",
       "[A]\n",
       [](IniFile& f) { f.Set("A", "k", "one\ntwo"); },
       "[A]\nk=one two\n"},
  };
  for (const Case& c : cases) {
    IniFile f = IniFile::Parse(c.before);
    c.edit(f);
    EXPECT_EQ(f.Serialize(), c.after) << c.name;
  }
}

TEST(IniFileIo, SaveReplacesThroughRenameAndKeepsMode) {
  TempDir d;
  std::string p = d / "voka.env";
  WriteFile(p, "[A]\r\nk=1\r\n");
  ::chmod(p.c_str(), 0640);
  IniFile f;
  ASSERT_TRUE(f.Load(p));
  f.Set("A", "k", "2");
  std::string err;
  ASSERT_TRUE(f.Save(p, &err)) << err;
  EXPECT_EQ(ReadFile(p), "[A]\r\nk=2\r\n");
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file itself is left in the directory.
  int n = 0;
  // A leftover temporary file would raise this count above 1.
  for (auto& e : std::filesystem::directory_iterator(d.path())) n += e.exists();
  EXPECT_EQ(n, 1);
}

// A non-empty directory at the target path makes the final rename fail. The error must name the
// file, the directory's content must be untouched, and no temporary file may remain.
TEST(IniFileIo, FailedSaveIsReportedAndLeavesTheOldContent) {
  TempDir d;
  // The target is a directory with content: the rename cannot replace it.
  std::string p = d / "project.pjt";
  WriteFile(p + "/keep", "x");
  IniFile f = IniFile::Parse("[A]\nk=1\n");
  std::string err;
  EXPECT_FALSE(f.Save(p, &err));
  EXPECT_NE(err.find("project.pjt"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(p + "/keep"), "x");
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(d.path())) n += e.exists();
  EXPECT_EQ(n, 1);  // no temporary file left behind
  // A directory that does not exist.
  EXPECT_FALSE(f.Save(d / "missing/x.pjt", &err));
  EXPECT_FALSE(err.empty());
}

// Whatever a path names once its links are followed: a file or a new name is
// replaced whole, a device or FIFO written in place, the rest refused by name.
TEST(IniFileIo, WriteFileAtomicByKindOfTarget) {
  namespace fs = std::filesystem;
  TempDir d;
  const std::string file = d / "voka.env";
  WriteFile(file, "old");
  // The write through a link must land in the link's target, and the link must stay a link.
  fs::create_symlink(file, d / "link.env");
  // These two links point at each other, so following them fails with too many levels of symbolic
  // links.
  fs::create_symlink(d / "loop.b", d / "loop.a");
  fs::create_symlink(d / "loop.a", d / "loop.b");
  // Opening a FIFO for writing blocks until a reader opens it, which is why a reader thread is
  // started for this case below.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  fs::create_directories(d / "folder");
  fs::create_directories(d / "ro");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (d / "sock").c_str());
  // Binding creates a socket file at the path, which is a kind of target the writer must refuse.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Root ignores directory permissions, so for root the read-only folder case succeeds and its
  // file can be read back.
  const bool rootUser = ::geteuid() == 0;

  const struct Case {
    std::string path;
    std::string error;     // "" when the write succeeds
    std::string readBack;  // where the text is then found ("" for devices)
  } cases[] = {
      {file, "", file},
      {d / "link.env", "", file},
      {d / "fifo", "", ""},
      {"/dev/null", "", ""},
      {"/dev/full", "cannot write /dev/full: No space left on device", ""},
      {d / "loop.a", "cannot write " + d / "loop.a" + ": Too many levels of symbolic links", ""},
      {d / "folder", "cannot write " + d / "folder" + ": Is a directory", ""},
      {d / "sock", "cannot write " + d / "sock" + ": Is a socket", ""},
      {d / "ro/new.env", rootUser ? "" : "cannot write " + d / "ro/new.env" + ": Permission denied",
       rootUser ? d / "ro/new.env" : ""},
  };
  // The folder gets read and execute but no write, and this happens only after the cases are
  // built. Creating new.env inside it then fails for a normal user.
  fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string fromFifo;
    std::thread reader;
    if (c.path == d / "fifo")
      reader = std::thread([&] {
        // The reader opens the FIFO and reads until end-of-file, which arrives once the writer
        // closes its end.
        const int fd = ::open(c.path.c_str(), O_RDONLY);
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) fromFifo.append(buf, static_cast<size_t>(n));
        ::close(fd);
      });
    std::string err;
    const bool ok = WriteFileAtomic(c.path, "[A]\nk=1\n", &err);
    // The join must come before fromFifo is checked, because the thread fills it.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(ok, c.error.empty()) << err;
    EXPECT_EQ(err, c.error);
    if (!c.readBack.empty()) EXPECT_EQ(ReadFile(c.readBack), "[A]\nk=1\n");
    if (c.path == d / "fifo") EXPECT_EQ(fromFifo, "[A]\nk=1\n");
  }
  // Every target keeps its kind after the write: links, FIFOs, devices and sockets are not
  // replaced by regular files.
  EXPECT_TRUE(fs::is_symlink(d / "link.env"));
  EXPECT_TRUE(fs::is_fifo(d / "fifo"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  EXPECT_TRUE(fs::is_socket(d / "sock"));
  EXPECT_TRUE(fs::is_empty(d / "folder"));
  // Write permission is restored so the temporary folder can be removed afterwards.
  fs::permissions(d / "ro", fs::perms::owner_all);
  // The check treats any dot-prefixed name as a temporary file left behind.
  for (auto& e : fs::directory_iterator(d.path()))
    EXPECT_NE(e.path().filename().string()[0], '.') << "temporary file left: " << e.path();
  ::close(sock);
}

TEST(IniFileIo, MissingAndUnreadableFiles) {
  TempDir d;
  IniFile f;
  // err starts non-empty to prove that Load clears it when the file is just missing.
  std::string err = "x";
  EXPECT_FALSE(f.Load(d / "none.env", &err));
  EXPECT_TRUE(err.empty());  // missing is not an error
  // Loading a directory fails with a message.
  EXPECT_FALSE(f.Load(d.path(), &err));
  EXPECT_FALSE(err.empty());
}

// A last line ending in a lone CR (a Windows line end that lost its LF) must not run
// into the lines a save adds after it. Found by the settings fuzzer.
TEST(IniParse, LinesAddedAfterADanglingLastLineStaySeparate) {
  // Both texts end without an LF, one with a dangling CR and one with nothing.
  for (const char* text : {"[S]\nFontName=e\r", "[S]\nFontName=e"}) {
    IniFile f = IniFile::Parse(text);
    f.Set("S", "ViewAddr", "1");
    f.Set("T", "K", "2");
    // Parsing the saved text again shows whether the added lines ran into the last one.
    IniFile again = IniFile::Parse(f.Serialize());
    EXPECT_EQ(again.Get("S", "FontName"), "e") << text;
    EXPECT_EQ(again.Get("S", "ViewAddr"), "1") << text;
    EXPECT_EQ(again.Get("T", "K"), "2") << text;
  }
}

}  // namespace
}  // namespace tarvik
