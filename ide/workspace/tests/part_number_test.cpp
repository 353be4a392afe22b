#include "ide/workspace/part_number.h"

#include <gtest/gtest.h>

#include "ide/workspace/tests/testutil.h"
#include "tools/common/device_names.h"

namespace tarvik {
namespace {

TEST(PartNumber, ConversionTable) {
  struct Case {
    const char* newName;
    const char* oldName;
  };
  // By rule: core digit, c5, the letter code of c6 in decimal, the size code
  // as its two old digits; and back.
  const Case both[] = {
      {"V7C8136", "88C1306"},    // size code 6 = 06
      {"V7C9245", "86C2416"},    // 5 = 16
      {"V7C7013", "57C0112"},    // 3 = 12
      {"V7C81AC", "88C11096"},   // c6 A = 10: an eight-character old name
      {"V7C82QB", "88C22464"},   // Q = 24
      {"V7C8901", "88C9001"},    // a named part (also follows the rule)
      {"V7C8903", "88C9003"},    // a named part the rule cannot convert (3 means 12)
      {"V7C7101", "57C1001"},
      {"V7C8901T", "88C9001T"},  // a trailing T is kept
      {"V7C8136T", "88C1306T"},
  };
  for (const Case& c : both) {
    EXPECT_EQ(NewToOldPartNumber(c.newName).value_or("-"), c.oldName) << c.newName;
    EXPECT_EQ(OldToNewPartNumber(c.oldName).value_or("-"), c.newName) << c.oldName;
  }
  // Reading, I stands for 18 and P for 24; writing uses J and Q.
  EXPECT_EQ(NewToOldPartNumber("V7C81I1").value_or("-"), "88C11801");
  EXPECT_EQ(OldToNewPartNumber("88C11801").value_or("-"), "V7C81J1");
  EXPECT_EQ(NewToOldPartNumber("v7c8136").value_or("-"), "88C1306");

  for (const char* bad : {"", "V7C8", "V7C6136", "V7C813Z", "V7F8136X", "X7C8136"})
    EXPECT_FALSE(NewToOldPartNumber(bad)) << bad;
  for (const char* bad : {"", "88C13", "99C1306", "88X1306", "88C1305", "88C199901", "88C1X06"})
    EXPECT_FALSE(OldToNewPartNumber(bad)) << bad;
}

TEST(PartNumber, NamedPartsComeFromTheSharedTable) {
  // Every part of the table that romcast decodes converts to its other name.
  for (const kor::NamedDevice& d : kor::namedDevices()) {
    EXPECT_EQ(OldToNewPartNumber(d.oldName).value_or("-"), d.newName);
    EXPECT_EQ(NewToOldPartNumber(d.newName).value_or("-"), d.oldName);
  }
  EXPECT_EQ(kor::findNamedByOldName("88c9003"), kor::findNamedByNewName("V7C8903"));
  EXPECT_EQ(kor::findNamedByOldName("QM88C9003"), nullptr);
}

TEST(PartNumber, LetterCodes) {
  for (int v = 0; v <= 33; ++v) {
    auto c = CodeLetter(v);
    ASSERT_TRUE(c) << v;
    EXPECT_NE(*c, 'I');
    EXPECT_NE(*c, 'P');
    EXPECT_EQ(CodeValue(*c).value_or(-1), v);
  }
  EXPECT_FALSE(CodeLetter(34));
  EXPECT_FALSE(CodeValue('-'));
}

TEST(PartNumber, DeviceListsByFamilyAndNaming) {
  test::TempDir d;
  for (const char* f : {"88C9001.Dev", "57c1001.dev", "V7C8901.Dev", "v7f9100.DEV", "v7c7101.Dev",
                        "86C1000.txt", "88C9002.Dev"})
    test::WriteFile(d / f, "x");
  EXPECT_EQ(DeviceNamesFor(d.path(), "KOR8", false), (std::vector<std::string>{"88C9001", "88C9002"}));
  EXPECT_EQ(DeviceNamesFor(d.path(), "KOR8", true), (std::vector<std::string>{"V7C8901", "V7F9100"}));
  EXPECT_EQ(DeviceNamesFor(d.path(), "KOR4", false), (std::vector<std::string>{"57C1001"}));
  EXPECT_EQ(DeviceNamesFor(d.path(), "KOR4", true), (std::vector<std::string>{"V7C7101"}));
  EXPECT_TRUE(DeviceNamesFor(d.path(), "", false).empty());
}

TEST(PartNumber, FamilyDigits) {
  EXPECT_EQ(FamilyDigits("88C9001"), "88");
  EXPECT_EQ(FamilyDigits("57C1001"), "57");
  EXPECT_EQ(FamilyDigits("V7C6101"), "56");
  EXPECT_EQ(FamilyDigits("V7F9100"), "86");
  EXPECT_EQ(FamilyDigits("V7CX100"), "");
  EXPECT_EQ(FamilyDigits(""), "");
}

}  // namespace
}  // namespace tarvik
