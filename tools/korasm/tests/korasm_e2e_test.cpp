// A two-file project built with the real tools: korasm runs kasm88 on both
// sources and klink88 over the objects; the image is compared with bytes
// worked out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeText(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

}  // namespace

TEST(KorasmEndToEnd, TwoFileProjectGivesTheHandDerivedImage) {
  const char* binEnv = std::getenv("KOR_BIN_DIR");
  if (!binEnv) GTEST_SKIP() << "KOR_BIN_DIR not set";
  fs::path bin = binEnv;
  for (const char* t : {"korasm", "kasm88", "klink88"})
    if (!fs::exists(bin / t)) GTEST_SKIP() << t << " not built yet";

  char tmpl[] = "/tmp/korasme2e.XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  writeText(dir / "defs.inc",
            "COUNT   equ     5\n"
            "twice   macro\n"
            "        nop\n"
            "        nop\n"
            "        endm\n");
  writeText(dir / "main.src",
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
  writeText(dir / "util.src",
            "        public  delay\n"
            "delay:  nop\n"               // FF               at 0008
            "        jr      delay\n"     // 8B FD            at 0009
            "        end\n");
  std::string cmd = "cd '" + dir.string() + "' && '" + (bin / "korasm").string() +
                    "' -88 -M -m -b -s -oprog.hex main util > out.txt 2>&1";
  int rc = std::system(cmd.c_str());
  std::string out = readText(dir / "out.txt");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(readText(dir / "prog.mg3"), "0\n");
  EXPECT_NE(readText(dir / "prog.mg2").find("\n Linking Status: Success.\n"), std::string::npos) << out;

  const std::string want("\xFF\xFF\xF6\x00\x08\x8B\xFE\xFF"  // main CODE
                         "\xFF\x8B\xFD"                      // util CODE
                         "\x05\x01\x00\x0B",                 // main DATA
                         15);
  EXPECT_EQ(readText(dir / "prog.b"), want);
  std::string hex = readText(dir / "prog.hex");
  EXPECT_NE(hex.find(":07000020FFFFF600088BFE54\n"), std::string::npos) << hex;
  EXPECT_EQ(hex.substr(hex.size() - 12), ":00000001FF\n");

  // The list file now shows final addresses and bytes, and the merged list holds it.
  std::string list = readText(dir / "main.l");
  EXPECT_NE(list.find("  0002   F6 00 08 "), std::string::npos) << list;
  EXPECT_NE(list.find("  000B   05 01 "), std::string::npos) << list;
  EXPECT_NE(list.find("  000D   00 0B "), std::string::npos) << list;
  std::string merged = readText(dir / "prog.lst");
  EXPECT_NE(merged.find(" -------  FILE NO #1 : main.l -------\n" + list), std::string::npos);
  EXPECT_NE(merged.find(" -------  FILE NO #2 : util.l -------\n"), std::string::npos);
  EXPECT_NE(readText(dir / "prog.map").find(" delay                             util.o        0008  label"),
            std::string::npos);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
