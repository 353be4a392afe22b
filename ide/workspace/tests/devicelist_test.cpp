/*
 * Checks that ParseDeviceList and MemoryTypeCode read the comma-separated device list as the tests
 * below expect.
 */
#include "ide/workspace/devicelist.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(DeviceList, ParsesSortsAndSkips) {
  // Of these eight lines, four are dropped without a problem report: the comment, the short line,
  // the blank line and the one starting with "/". The other four come back sorted by name, with
  // the lower-case name upper-cased.
  const char* text =
      "// device list\r\n"
      "88C9002, MTP, 0, 3.3, 12.5, 0000, 0FFF\r\n"
      "short\r\n"
      "\r\n"
      "/88C0000, OTP, 0, 5, 5, 0, 0\r\n"
      "88c9001,otp,7,5.0,12.5,0000,3FFF,extra\r\n"
      "57C1001, EEPROM, 7, 4.96, , 0100, 0FFF\r\n"
      "88C9009, ROMX, 1, x, 5, 0000, ZZ\n";
  std::vector<std::string> problems;
  auto list = ParseDeviceList(text, &problems);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "57C1001");
  EXPECT_EQ(list[0].memoryType, 6);
  EXPECT_EQ(list[0].extra, 7);       // kept for EEPROM
  // 4.96 V is 49.6 tenths, rounded to 50.
  EXPECT_EQ(list[0].vccTenths, 50);  // rounded
  EXPECT_EQ(list[0].vppTenths, 0);   // empty field reads as 0
  EXPECT_EQ(list[0].startAddress, 0x100);
  EXPECT_EQ(list[1].name, "88C9001");
  EXPECT_EQ(list[1].extra, 0);  // dropped for OTP
  EXPECT_EQ(list[1].vppTenths, 125);
  EXPECT_EQ(list[1].endAddress, 0x3FFF);
  EXPECT_EQ(list[2].name, "88C9002");
  EXPECT_EQ(list[2].memoryType, 1);
  EXPECT_EQ(list[3].memoryType, 0);  // unknown word
  // 88C9009 is still listed despite its two bad fields; each field adds one problem.
  EXPECT_EQ(problems.size(), 2u);    // the bad Vcc and end address of 88C9009
}

TEST(DeviceList, MemoryTypeWords) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {{"SOTP", 0}, {"OTP", 0}, {"MTP", 1}, {"smtp", 1}, {"POTP", 2}, {"HFLASH", 3},
               {"FFLASH", 4}, {"EPROM", 5}, {"EEPROM", 6}, {"?", 0}};
  for (const Case& c : cases) EXPECT_EQ(MemoryTypeCode(c.word), c.code) << c.word;
}

}  // namespace
}  // namespace tarvik
