// korrun's scripted debugger on the KOR4 demo project (sample/Projects/demo4,
// built by korasm -57) against the simulated emulator's 4-bit core: break
// points, Step Over, Go to Return, the skip-chain rule moving a stop, and the
// register windows and memory rows of nibble memories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ide/korrun/korrun.h"
#include "sim/inproc.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

std::string sourceDir() {
  const char* s = std::getenv("KOR_SOURCE_DIR");
  return s ? s : ".";
}

class KorrunKor4Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARVIK_ROOT", (sourceDir() + "/sample").c_str(), 1);
    char tmpl[] = "/tmp/korrun4.XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const char* bin = std::getenv("KOR_BIN_DIR");
    ASSERT_TRUE(bin) << "KOR_BIN_DIR is not set";
    fs::copy(sourceDir() + "/sample/Projects/demo4", dir / "demo4");
    const std::string cmd = "cd '" + (dir / "demo4").string() + "' && '" + bin +
                            "/korasm' -57 -M -o demo4 main.src fill.src > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  int runScript(const std::string& script) {
    const fs::path file = dir / "script";
    std::ofstream(file, std::ios::binary) << script;
    out.str("");
    err.str("");
    const std::vector<std::string> args = {"--project", (dir / "demo4/demo4.pjt").string(),
                                           (dir / "demo4/demo4.hex").string(), "--script", file.string()};
    return RunKorrun(args, out, err, [](const SimPortRequest& r, std::string*) {
      korsim::registerFreshSimPort(r.model, r.root, r.device);
      return true;
    });
  }

  fs::path dir;
  std::ostringstream out, err;
};

// Each script runs after Start Debugging's two stops at main; the whole output
// that follows is compared.
TEST_F(KorrunKor4Test, ScriptsOnTheKor4Demo) {
  const std::string start = "stop: 0080 main.src:13: ld      EA, #40H\n";
  struct Case {
    const char* name;
    std::string script;
    std::string outIs;
  };
  const std::vector<Case> cases = {
      {"a break point, Step Over, Go to Cursor, into the call, Go to Return, over the call",
       "break main.src:22    # ld P0, A, behind the chain\n"
       "go\nover\nto main.src:18\nstep\nreturn\nstep\nto main.src:18\nover\nflags\n",
       "stop: 008F main.src:22: ld      P0, A\n"
       "stop: 0091 main.src:23: incs    PASS\n"
       "stop: 0089 main.src:18: call    fill\n"
       "stop: 0096 fill.src:7: ld      HL, #BUF\n"
       "stop: 009B fill.src:11: ret\n"
       "stop: 008C main.src:19: ld      A, #5\n"
       "stop: 0089 main.src:18: call    fill\n"
       "stop: 008C main.src:19: ld      A, #5\n"
       "flag: Break main.src:22 008F ld      P0, A\n"},
      // The core stops on the chain's second load; the debugger moves the stop
      // behind the loads the core skips, and the next step runs ld P0, A. A
      // reset's stop on ld EA, #40H is no part of a chain, whatever ran last.
      {"the skip-chain rule moves a stop",
       "to main.src:19\nstep\nstep\nover\nto main.src:19\nstep\nreset\n",
       "stop: 008C main.src:19: ld      A, #5\n"
       "stop: 008F main.src:22: ld      P0, A\n"
       "stop: 0091 main.src:23: incs    PASS\n"
       "stop: 0093 main.src:24: jr      loop\n"
       "stop: 008C main.src:19: ld      A, #5\n"
       "stop: 008F main.src:22: ld      P0, A\n"
       "stop: 0080 main.src:13: ld      EA, #40H\n"},
      // The working registers are cells (one digit); bank 0 shows each pair of
      // cells as a byte, the higher address in the high nibble.
      {"register windows and nibble memory",
       "to main.src:22\nregs\nmem BANK0 0x10 16\n",
       "stop: 008F main.src:22: ld      P0, A\n"
       "bar: PC:008F\tPSW:00\tC:0\tERB:0\tEMB:0\tIME:0\tCLOCK:5.000MHz\n"
       "working: Name\tData\n"
       "working: A\t5\nworking: E\t4\nworking: L\t0\nworking: H\t1\n"
       "working: X\t0\nworking: W\t0\nworking: Z\t0\nworking: Y\t0\n"
       "system: Name\tAddr\tData\tType\n"
       "system: SP\t80\t40\tR/W\nsystem: PSW\tB0\t00\tR/W\nsystem: SMB\tB2\t0\tR/W\n"
       "system: SRB\tB3\t0\tR/W\nsystem: SB\tB4\t0\tR/W\nsystem: PASR\t86\t00\tR/W\n"
       "control: Name\tAddr\tData\tType\n"
       "control: IE\tB8\t00\tR/W\ncontrol: IRQ\tBA\t00\tR/W\ncontrol: TMOD\t90\t00\tR/W\n"
       "control: TCNT\t92\t00\tR\ncontrol: TDATA\t94\t00\tR/W\n"
       "control: P0\tF0\t0\tR/W\ncontrol: P1\tF1\t0\tR/W\ncontrol: P2\tF2\t0\tR/W\n"
       "control: P3\tF3\t0\tR/W\n"
       "mem: Addr\t00\t02\t04\t06\t08\t0A\t0C\t0E\t10\t12\t14\t16\t18\t1A\t1C\t1E\tASCII\n"
       "mem: 0000\t45\t10\t00\t00\t00\t00\t00\t00\t11\t11\t11\t11\t11\t11\t11\t11\t"
       "E....... ........\n"},
      // Expectations read the same windows: a register comes before the
      // symbol of its name (SP is also a symbol, 80H), also in [SP] (its byte
      // on its page, not data memory at 80H), nibble memory as bytes.
      {"expectations on the 4-bit core",
       "to main.src:22\nexpect A == 5\nexpect SP == 40H\nexpect E < 5\nexpect P0 == 0\n"
       "expect mem BANK0 0x00 == 45H\nexpect mem BANK0 0x11 == 11H\nexpect at == main.src:22\n"
       "expect [SP] == 40H\nexpect [sp] == 40H\n",
       "stop: 008F main.src:22: ld      P0, A\n"},
      // Inside fill the stack holds the return address as four cells from SP
      // (3C) up; the stack window pairs them into bytes, the memory row shows
      // the same cells and the pass cell (20).
      {"the stack of a call in bank 0",
       "to fill.src:11\nstack\nmem BANK0 0x20 32\n",
       "stop: 009B fill.src:11: ret\n"
       "stack: Addr\tH\tL\n"
       "stack: 3C\t00\t8C\n"
       "mem: Addr\t00\t02\t04\t06\t08\t0A\t0C\t0E\t10\t12\t14\t16\t18\t1A\t1C\t1E\tASCII\n"
       "mem: 0020\t01\t00\t00\t00\t00\t00\t00\t00\t00\t00\t00\t00\t00\t00\t8C\t00\t"
       "........ ........\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runScript(c.script), 0) << c.name << "\n" << out.str() << err.str();
    std::string got = out.str();
    ASSERT_EQ(got.rfind(start + start, 0), 0u) << c.name << "\n" << got << err.str();
    got.erase(0, 2 * start.size());
    EXPECT_EQ(got, c.outIs) << c.name;
  }
}

}  // namespace
}  // namespace tarvik
