// korrun against the in-process simulated emulator ("SIM"), with the sample
// installation's files; the labels of a merged list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ide/korrun/korrun.h"
#include "ide/korrun/listlabels.h"
#include "ide/link/emulator_link.h"
#include "sim/inproc.h"
#include "tools/common/hexrec.h"

namespace tarvik {
namespace {

std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

std::string writeTemp(const std::string& text, const char* suffix = "") {
  std::string name = "/tmp/simstartXXXXXX";
  int fd = ::mkstemp(name.data());
  ::close(fd);
  if (*suffix) {
    std::remove(name.c_str());
    name += suffix;
  }
  std::ofstream(name, std::ios::binary) << text;
  return name;
}

std::string rec(std::uint8_t type, std::uint16_t addr, Bytes data) {
  return kor::hex::formatRecord(type, addr, data) + "\n";
}

std::string listLine(int n, const char* addr, int bytes, const std::string& text) {
  char b[32];
  std::snprintf(b, sizeof b, "%5d  %s  ", n, addr);
  std::string s = b;
  for (int i = 0; i < bytes; ++i) s += " 00";
  s += std::string(12 - 3 * bytes, ' ');
  return s + text + "\n";
}

TEST(ListLabels, LabelsOfTheMergedList) {
  const std::string lst = " -------  FILE NO #1 : main.l -------\n" +
                          listLine(10, "    ", 0, "            org     20H") +
                          listLine(11, "0020", 2, "main:       srp     #0C0H") +
                          listLine(12, "0022", 2, "\tld r4, #0") +
                          listLine(13, "0024", 3, "loop:       call    next_pattern\r") +
                          "             00 00\n" +
                          listLine(14, "0027", 0, "; comment: not a label") +
                          listLine(15, "12345", 1, "wide:  nop");
  auto labels = ReadListLabels(lst);
  ASSERT_EQ(labels.size(), 3u) << lst;
  EXPECT_EQ(FindListLabel(labels, "main"), 0x20);
  EXPECT_EQ(FindListLabel(labels, "LOOP"), 0x24);
  EXPECT_EQ(FindListLabel(labels, "wid"), 0x12345);
  EXPECT_FALSE(FindListLabel(labels, "comment"));
}


class KorrunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample installation in the source tree is laid out as an installation.
    ::setenv("TARVIK_ROOT", (sourceDir() + "/sample").c_str(), 1);
    config = writeTemp("", ".d");
    std::remove(config.c_str());
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // 0000: jp 0020 as the reset vector; 0020: ld r1,#0; inc r1; jr -3
    image = writeTemp(rec(0x00, 0x0000, {0x00, 0x20}) +
                      rec(0x00, 0x0020, {0x1C, 0x00, 0x1E, 0x8B, 0xFD}) + ":00000001FF\n",
                      ".hex");
    char b[128];
    std::string lst = " -------  FILE NO #1 : t.l -------\n";
    std::snprintf(b, sizeof b, "%5d  %04X   1C 00      %s\n", 3, 0x20, "start:  ld r1,#0");
    lst += b;
    std::snprintf(b, sizeof b, "%5d  %04X   8B FD      %s\n", 5, 0x23, "again:  jr start");
    lst += b;
    listFile = writeTemp(lst, ".lst");
    badImage = writeTemp(rec(0x00, 0x0000, {0x00, 0x20}) + ":0100000600F9\n", ".hex");
  }
  void TearDown() override {
    std::remove(image.c_str());
    std::remove(listFile.c_str());
    std::remove(badImage.c_str());
    std::filesystem::remove_all(config);
  }
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return RunKorrun(args, out, err, [](const SimPortRequest& r, std::string*) {
      korsim::registerFreshSimPort(r.model, r.root, r.device);
      return true;
    });
  }
  std::string image, listFile, badImage, config;
  std::ostringstream out, err;
};

TEST_F(KorrunTest, RunsAndReports) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string outHas, errHas;
  };
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0, "usage: korrun", ""},
      {"unknown option", {"--fast", "x.hex"}, 1, "", "unknown option --fast"},
      {"missing image", {"--device", "88C9001", "/nonexistent/x.hex"}, 1, "",
       "Can not find \"/nonexistent/x.hex\" file"},
      {"an image with a record type that is no program record", {"BAD"}, 1, "",
       "record type 06 is not a program record"},
      {"steps", {"--device", "88C9001", "IMAGE", "--steps", "2"}, 0, "pc: 0023", ""},
      {"to a label at another baud rate",
       {"--baud", "115200", "--device", "88C9001", "IMAGE", "--to", "again", "--lst", "LST",
        "--regs"},
       0, "pc: 0023", ""},
      {"to an address never reached", {"IMAGE", "--to", "0040", "--timeout", "0.3"}, 2,
       "pc: 00", "timeout"},
      {"label unknown", {"IMAGE", "--to", "nowhere", "--lst", "LST"}, 1, "", "nowhere"},
      {"memory", {"--model", "cirro", "IMAGE", "--mem", "prog:0020:5"}, 0,
       "00020: 1C 00 1E 8B FD", ""},
      {"registers after the steps", {"--device", "88C9001", "IMAGE", "--steps", "3", "--regs"},
       0, "R1=01", ""},
      {"a project gives device and clock",
       {"--project", sourceDir() + "/sample/Projects/demo/demo.pjt", "IMAGE", "--steps", "1"}, 0,
       "pc: 0022", ""},
      {"the Ardo model loads no system files", {"--model", "ardo", "--port", "SIM", "IMAGE"}, 0,
       "pc: 0020", ""},
  };
  for (auto c : cases) {
    for (auto& a : c.args) {
      if (a == "IMAGE") a = image;
      if (a == "LST") a = listFile;
      if (a == "BAD") a = badImage;
    }
    EXPECT_EQ(run(c.args), c.status) << c.name << "\n" << out.str() << err.str();
    EXPECT_NE(out.str().find(c.outHas), std::string::npos) << c.name << "\n" << out.str();
    EXPECT_NE(err.str().find(c.errHas), std::string::npos) << c.name << "\n" << err.str();
    if (c.status == 0 && c.args[0] != "--help") {
      EXPECT_NE(out.str().find("download: 14 bytes in "), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvik
