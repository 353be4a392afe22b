/*
 * Tests how ReadFileLimited reads a file of at most a given size, whatever kind of file it is. It
 * takes regular files, /dev/zero, FIFOs, missing paths and directories, and each refusal gives a
 * message that names the file and the limit. The tests also check SizeLimitText, which gives the
 * limit wording used in those messages, and FirstBinaryLine, which reports the 1-based line of the
 * first byte that ordinary text editors would not write, or 0 when there is none.
 */
#include "tools/common/readfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(ReadFileLimited, ReadsUpToTheLimitAndRefusesMoreNamingFileAndLimit) {
  TempDir d;
  const std::string at = d / "at.env", over = d / "over.env";
  WriteFile(at, std::string(1024, 'a'));
  // One byte past the limit: a file of exactly the limit is accepted, so the limit is inclusive.
  WriteFile(over, std::string(1025, 'a'));
  std::string bytes, err;
  ASSERT_TRUE(ReadFileLimited(at, 1024, &bytes, &err)) << err;
  EXPECT_EQ(bytes.size(), 1024u);

  EXPECT_FALSE(ReadFileLimited(over, 1024, &bytes, &err));
  // A refused read leaves the output empty rather than holding part of the file.
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(err, over + " is larger than 1 KB, the most a file of this kind may hold");

  // /dev/zero reports a size of 0 and never ends.
  EXPECT_FALSE(ReadFileLimited("/dev/zero", kMaxSettingsFileSize, &bytes, &err));
  EXPECT_EQ(err, "/dev/zero is larger than 4 MB, the most a file of this kind may hold");
  EXPECT_FALSE(ReadFileLimited("/dev/zero", kMaxImageFileSize, &bytes, &err));
  EXPECT_NE(err.find("larger than 64 MB"), std::string::npos) << err;

  EXPECT_FALSE(ReadFileLimited(d / "missing.env", 1024, &bytes, &err));
  // Only the prefix is checked; the rest is the system's reason for the failed open.
  EXPECT_EQ(err.rfind("cannot open " + (d / "missing.env") + ": ", 0), 0u) << err;
  EXPECT_FALSE(ReadFileLimited(d.path(), 1024, &bytes, &err));
  EXPECT_EQ(err, d.path() + " is a directory");
}

TEST(ReadFileLimited, FifosNeitherBlockNorGrowWithoutBound) {
  TempDir d;
  const std::string fifo = d / "pipe.pjt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes, err;
  // No writer: empty, at once.
  ASSERT_TRUE(ReadFileLimited(fifo, 4096, &bytes, &err)) << err;
  EXPECT_TRUE(bytes.empty());

  // A writer that never stops: refused at the limit. The writer ends when the
  // reader closes its end (EPIPE).
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    // This loop ends only after both reading ends are closed, so `keep` must be closed before the
    // join below.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  });
  // Opening both ends meets the writer; the reader under test then finds a
  // writer already there.
  int keep = ::open(fifo.c_str(), O_RDONLY);
  EXPECT_GE(keep, 0);
  // 64 KB is sixteen of the writer's 4096-byte blocks.
  EXPECT_FALSE(ReadFileLimited(fifo, 64 * 1024, &bytes, &err));
  EXPECT_EQ(err, fifo + " is larger than 64 KB, the most a file of this kind may hold");
  ::close(keep);
  writer.join();
}

TEST(ReadFileLimited, LimitTexts) {
  EXPECT_EQ(SizeLimitText(kMaxSettingsFileSize), "4 MB");
  EXPECT_EQ(SizeLimitText(kMaxImageFileSize), "64 MB");
  // 512 * 1024 is a whole number of KB; 1000 is not and is expected in bytes, with the singular
  // for 1.
  EXPECT_EQ(SizeLimitText(512 * 1024), "512 KB");
  EXPECT_EQ(SizeLimitText(1000), "1000 bytes");
  EXPECT_EQ(SizeLimitText(1), "1 byte");
}

TEST(FirstBinaryLine, TextIsWhatEditorsWrite) {
  struct Case {
    std::string bytes;
    size_t line;
    unsigned char bad;
  } cases[] = {
      {"[Project]\r\nVer=1\r\n\tKey = v\f\v\x1A", 0, 0},
      {"caf\xE9 \xC3\xA9\x7F\n", 0, 0},  // any code page, DEL
      {std::string("a\nb\nc\0d", 7), 3, 0x00},
      {std::string("\0", 1), 1, 0x00},
      {"x\n\x1B[0m", 2, 0x1B},
      {"\x01\x02", 1, 0x01},
  };
  for (const Case& c : cases) {
    // 0xEE is preset so that a reported line whose byte was never written shows up as a mismatch.
    unsigned char bad = 0xEE;
    EXPECT_EQ(FirstBinaryLine(c.bytes, &bad), c.line) << c.bytes;
    if (c.line) {
      EXPECT_EQ(bad, c.bad) << c.bytes;
    }
  }
}

}  // namespace
}  // namespace tarvik
