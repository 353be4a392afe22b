// The console banner: kasm86 ends it with one line end after the notice, kasm88 with two.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "tools/asm/kor8r/kasm86_target.h"

namespace {

TEST(Kasm86Banner, EndsWithOneLineEndAfterTheNotice) {
  struct Case {
    const kasm::Target& target;
    const char* tail;
  };
  const Case cases[] = {{kasm::kasm86Target(), "\n"}, {kasm::kasm88Target(), "\n\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.programName);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-V"}}) {
      std::ostringstream out;
      kasm::runAssembler(c.target, args, out);
      const std::string expected = std::string(c.target.banner) + "\n" + c.target.notice + c.tail;
      ASSERT_EQ(out.str().rfind(expected, 0), 0u) << out.str();
      // Nothing blank follows beyond the tail.
      EXPECT_NE(out.str().size() > expected.size() ? out.str()[expected.size()] : 'x', '\n') << out.str();
    }
  }
}

}  // namespace
