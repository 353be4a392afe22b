// KOR8 projects built with the real tools: korasm runs kasm88 on each source and klink88
// over the objects.
#include "tools/korasm/tests/e2e/e2e_helpers.h"

using namespace e2e;

// The image of a two-file project is compared with bytes worked out by hand.
TEST(KorasmEndToEnd, TwoFileProjectGivesTheHandDerivedImage) {
  ASSERT_TRUE(programsBuilt({"korasm", "kasm88", "klink88"}));
  TempDir t;
  writeText("defs.inc",
            "COUNT   equ     5\n"
            "twice   macro\n"
            "        nop\n"
            "        nop\n"
            "        endm\n");
  writeText("main.src",
            "        include \"defs.inc\"\n"
            "        extern  delay\n"
            "        public  start\n"
            "start:  twice\n"             // FF FF            at 0000
            "        call    delay\n"     // F6 00 08         at 0002 (delay lands at 0008)
            "loop:   jr      loop\n"      // 8B FE            at 0005
            "        DATA\n"
            "table:  db      COUNT, 1\n"  // 05 01            at 000B (DATA after all CODE)
            "        dw      table\n"     // 00 0B            at 000D
            "        CODE\n"
            "        nop\n"               // FF               at 0007
            "        end\n");
  writeText("util.src",
            "        public  delay\n"
            "delay:  nop\n"               // FF               at 0008
            "        jr      delay\n"     // 8B FD            at 0009
            "        end\n");
  int rc = shell(program("korasm") + " -88 -M -m -b -s -oprog.hex main util > out.txt 2>&1");
  std::string out = readText("out.txt");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(readText("prog.mg3"), "0\n");
  EXPECT_NE(readText("prog.mg2").find("\n Linking Status: Success.\n"), std::string::npos) << out;

  const std::string want("\xFF\xFF\xF6\x00\x08\x8B\xFE\xFF"  // main CODE
                         "\xFF\x8B\xFD"                      // util CODE
                         "\x05\x01\x00\x0B",                 // main DATA
                         15);
  EXPECT_EQ(readText("prog.b"), want);
  std::string hex = readText("prog.hex");
  EXPECT_NE(hex.find(":07000020FFFFF600088BFE54\n"), std::string::npos) << hex;
  EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");

  // The list file now shows final addresses and bytes, and the merged list holds it.
  std::string list = readText("main.l");
  EXPECT_NE(list.find("  0002   F6 00 08 "), std::string::npos) << list;
  EXPECT_NE(list.find("  000B   05 01 "), std::string::npos) << list;
  EXPECT_NE(list.find("  000D   00 0B "), std::string::npos) << list;
  std::string merged = readText("prog.lst");
  EXPECT_NE(merged.find(" -------  FILE NO #1 : main.l -------\n" + list), std::string::npos);
  EXPECT_NE(merged.find(" -------  FILE NO #2 : util.l -------\n"), std::string::npos);
  EXPECT_NE(readText("prog.map").find(" delay                             util.o        0008  label"),
            std::string::npos);
}

TEST(KorasmEndToEnd, LinkErrorsFailTheBuildAndLeaveNoImage) {
  ASSERT_TRUE(programsBuilt({"korasm", "kasm88", "klink88", "klink86"}));
  checkLinkErrorsFailTheBuild("-88", {"klink88", "klink86"});
}
