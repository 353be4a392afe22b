// KOR4 projects built with the real tools: korasm -57 (or -56) runs kasm57 (kasm56) on
// each source and klink57 (klink56) over the objects.
#include "tools/korasm/tests/e2e/e2e_helpers.h"

using namespace e2e;

// A two-file project: the image is compared with bytes worked out by hand.
TEST(Klink57EndToEnd, TwoFileProjectGivesTheHandDerivedImage) {
  ASSERT_TRUE(programsBuilt({"korasm", "kasm57", "klink57"}));
  TempDir t;
  writeText("main.src",
            "        extern  delay\n"
            "        public  start\n"
            "start:  nop\n"              // A0               0000
            "        ld      A,#3\n"     // B3               0001
            "        savepage\n"
            "        call    delay\n"    // DB 40 29         0002  14-bit field, delay = 0029
            "loop:   jps     loop\n"     // 90 05            0005  page-relative
            "        checkpage\n"        //                        same page: no error
            "        ret\n"              // C5               0007
            "        org     26H\n"
            "tab:    tcall   delay\n"    // 40 29            0026
            "        ref     tab\n"      // 23               0028  table byte: 26H kept as 20H + 3
            "        end\n");
  writeText("util.src",
            "        public  delay\n"
            "delay:  nop\n"              // A0               0029  (after main's CODE, 0 to 28H)
            "        calls   delay\n"    // E8 29            002A  11-bit field
            "        ret\n"              // C5               002C
            "        end\n");
  int rc = shell(program("korasm") + " -57 -b -s -oprog.hex main util > out.txt 2>&1");
  std::string out = readText("out.txt");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(readText("prog.mg2").find("\n Linking Status: Success.\n"), std::string::npos)
      << readText("prog.mg2");

  // Attributes: 10H per instruction's first byte, 0 after it, 30H for ret,
  // ref and kasm57's calls; no bank records anywhere.
  std::vector<std::string> want = {
      ":08000020A0B3DB40299005C5E7", ":08000022101010000010003066",
      ":030026204029232B",           ":0300262210003075",
      ":04002920A0E829C53D",         ":040029221030003041",
      ":00000001FF",
  };
  EXPECT_EQ(lines(readText("prog.hex")), want);
  std::string image = std::string("\xA0\xB3\xDB\x40\x29\x90\x05\xC5", 8) + std::string(0x1E, '\xFF') +
                      "\x40\x29\x23" + "\xA0\xE8\x29\xC5";
  EXPECT_EQ(readText("prog.b"), image);

  // The list file shows the final bytes of the relocated fields.
  std::string list = readText("main.l");
  EXPECT_NE(list.find("  0002   DB 40 29 "), std::string::npos) << list;
  EXPECT_NE(list.find("  0026   40 29 "), std::string::npos) << list;
}

// `ref` to an external table entry: the 57 core packs the address into the byte, the 56
// core keeps it whole; the linker relocates each object's byte in its own core's form.
TEST(Klink57EndToEnd, TableByteOfEachCore) {
  ASSERT_TRUE(programsBuilt({"korasm", "kasm57", "kasm56", "klink57", "klink56"}));
  for (auto [core, want] : {std::pair{"-57", '\x25'}, std::pair{"-56", '\x2B'}}) {
    TempDir t;
    writeText("main.src", "        extern  tab\n        ref     tab\n        ret\n        end\n");
    std::string util = "        public  tab\n";
    for (int i = 0; i < 0x29; ++i) util += "        nop\n";
    util += "tab:    ret\n        end\n";  // tab = 2 + 29H = 2BH, after main's two bytes
    writeText("util.src", util);
    int rc = shell(program("korasm") + " " + core + " -b -s -oprog.hex main util > out.txt 2>&1");
    ASSERT_EQ(rc, 0) << core << "\n" << readText("out.txt") << readText("prog.mg2");
    std::string image = readText("prog.b");
    ASSERT_GE(image.size(), 2u) << core;
    EXPECT_EQ(image[0], want) << core;
  }
}

TEST(Klink57EndToEnd, LinkErrorsFailTheBuildAndLeaveNoImage) {
  ASSERT_TRUE(programsBuilt({"korasm", "kasm57", "kasm56", "klink57", "klink56"}));
  checkLinkErrorsFailTheBuild("-57", {"klink57", "klink56"});
  checkLinkErrorsFailTheBuild("-56", {"klink56"});
}
