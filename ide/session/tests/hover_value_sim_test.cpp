// The editor's hover values read from a halted target: the demo project on
// the simulated emulator, its symbols and the device's registers.
#include <gtest/gtest.h>

#include "ide/session/hover_value.h"
#include "ide/session/tests/demo_fixture.h"

namespace tarvik {
namespace {

class HoverValueSim : public test::DemoSessionTest<> {
 protected:
  void SetUp() override {
    DemoSessionTest::SetUp();
    if (HasFatalFailure()) return;
    start();
  }
  Status writeRegister(std::uint8_t page, std::uint16_t address, std::uint8_t value) {
    ActiveScope busy(link);
    return link.WriteRegister(page, address, value);
  }
};

TEST_F(HoverValueSim, SymbolsAndRegistersWhileHalted) {
  ASSERT_TRUE(writeRegister(2, 0xD5, 0x81).ok());  // FLAGS: C and BANK set
  ASSERT_TRUE(writeRegister(2, 0xE8, 0x3C).ok());  // P0CON
  const std::optional<std::string> sp = info.SymbolValue("pattern");
  ASSERT_TRUE(sp.has_value());
  const std::string patternAt = SourceHex(static_cast<std::uint32_t>(std::stoul(*sp, nullptr, 16)), 4);
  const struct {
    const char* word;
    std::string text;
  } cases[] = {
      {"main", "main = 0020H (32), address in program memory"},
      {"LED_PORT", "LED_PORT = 0E0H (224), constant"},
      {"DELAY_COUNT", "DELAY_COUNT = 0C8H (200), constant"},
      // db: the byte the table starts with, read from program memory
      {"pattern", "pattern = 01H (1), program memory at " + patternAt},
      {"[pattern]", "[pattern] = 01H (1), program memory at " + patternAt},
      {"flags", "FLAGS = 81H (129), register page 02 at 0D5H\nbits: C=1  Z=0  S=0  V=0  BANK=1"},
      {"P0CON", "P0CON = 3CH (60), register page 02 at 0E8H"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> text = d.HoverValue(c.word);
    ASSERT_TRUE(text.has_value()) << c.word;
    EXPECT_EQ(*text, c.text) << c.word;
  }
  // A constant in brackets is the register it addresses.
  const std::optional<std::string> port = d.HoverValue("[LED_PORT]");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->rfind("[LED_PORT] (P0) = ", 0), 0u) << *port;
  // Names nobody defines, and a bit field's name (a condition code in the sources).
  for (const char* word : {"no_such_name", "[no_such_name]", "Z", ""}) EXPECT_FALSE(d.HoverValue(word)) << word;
  EXPECT_FALSE(link.commandActive());
}

TEST_F(HoverValueSim, NoValueUnlessHalted) {
  ASSERT_TRUE(d.HoverValue("main"));
  for (DebugState s : {FreeRunning, Stepping, WaitingForBreak}) {
    session.state = s;
    EXPECT_FALSE(d.HoverValue("main")) << int(s);
    EXPECT_FALSE(d.HoverValue("FLAGS")) << int(s);
  }
  session.state = Halted;
  {
    ActiveScope busy(link);  // a command holds the emulator
    EXPECT_FALSE(d.HoverValue("main"));
  }
  d.StopDebugging();
  EXPECT_FALSE(d.HoverValue("main"));
}

}  // namespace
}  // namespace tarvik
