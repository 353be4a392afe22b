/*
 * Tests how DetermineSystemVersions picks the EOS and EID versions from the .Dat file names in a
 * system directory. The choice depends on the emulator model, the family and the fixed-version
 * flags. It reads the three digits after a matching prefix. It may replace the given prefixes with
 * family names, and it adds a message when a file kind is missing. VersionForDisplay's dotted form
 * is checked separately.
 */
#include "ide/workspace/sysversions.h"

#include <gtest/gtest.h>

#include "ide/workspace/environment.h"
#include "ide/workspace/tests/testutil.h"

namespace tarvik {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(SystemVersions, DecidedFromTheSystemDirectory) {
  // A flag of 1 keeps the project's version for Belo, but Ardo sets 100 regardless, and Dorn
  // leaves both versions untouched.
  struct Case {
    const char* name;
    int model;
    const char* family;
    const char* eosPrefix;
    const char* eidPrefix;
    int eosFlg, eidFlg;
    std::vector<const char*> files;
    const char* eosVer;  // expected (project starts with "050"/"051")
    const char* eidVer;
    bool prefixesKept;
    const char* message;
  } cases[] = {
      {"newest by prefix, sorted without case", kEmuBelo, "KOR8", "S1208", "I1208", 0, 0,
       {"S1208100.Dat", "s1208102.dat", "S1208101.DAT", "I1208100.Dat", "S2208109.Dat"},
       "102", "100", true, ""},
      {"fixed EOS version is kept", kEmuBelo, "KOR8", "S1208", "I1208", 1, 0,
       {"S1208100.Dat", "S1208102.Dat", "I1208103.Dat"}, "050", "103", true, ""},
      {"prefix without files falls back to family names", kEmuBelo, "KOR8", "S1208", "I1208", 0, 0,
       {"S1208100.Dat", "Eos8100.Dat", "Eos8102.Dat", "EID8101.DAT"}, "102", "101", false, ""},
      {"Cirro family names", kEmuCirro, "KOR8", "", "", 0, 0,
       {"Eos68104.Dat", "Eos8199.Dat", "Eid68105.Dat"}, "104", "105", true, ""},
      {"KOR4 family names", kEmuBelo, "KOR4", "", "", 0, 0,
       {"Eos4100.Dat", "Eos8199.Dat", "Eid4107.Dat"}, "100", "107", true, ""},
      {"no EOS file", kEmuBelo, "KOR8", "", "", 0, 0, {"Eid8100.Dat"}, "050", "051", true,
       "Cannot find EOS file..."},
      {"no EID file", kEmuBelo, "KOR8", "", "", 0, 0, {"Eos8100.Dat"}, "100", "051", true,
       "Cannot find EID file..."},
      {"Ardo always 100", kEmuArdo, "KOR8", "", "", 1, 1, {"Eos8102.Dat"}, "100", "100", true, ""},
      {"Dorn changes nothing", kEmuDorn, "KOR8", "", "", 0, 0, {"Eos8102.Dat"}, "050", "051", true, ""},
      {"four-character versions are not listed", kEmuBelo, "KOR8", "", "", 0, 0,
       {"Eos81000.Dat", "Eos8101.Dat", "Eid8101.Dat"}, "101", "101", true, ""},
  };
  for (const Case& c : cases) {
    TempDir d;
    // Every file gets the same content, so only the names decide the outcome.
    for (const char* f : c.files) WriteFile(d / f, ":00000001FF\n");
    ProjectSettings p;
    p.family = c.family;
    p.eosFlg = c.eosFlg;
    p.eidFlg = c.eidFlg;
    // Distinct starting values show which version was left unchanged.
    p.eosVer = "050";
    p.eidVer = "051";
    SystemFilePrefixes pre{c.eosPrefix, c.eidPrefix};
    ProjectMessages msgs;
    DetermineSystemVersions(c.model, d.path(), p, pre, &msgs);
    EXPECT_EQ(p.eosVer, c.eosVer) << c.name;
    EXPECT_EQ(p.eidVer, c.eidVer) << c.name;
    // False is expected only where DetermineSystemVersions replaced the prefixes, as when a prefix
    // had no files and family names were used.
    EXPECT_EQ(pre.eos == c.eosPrefix, c.prefixesKept) << c.name;
    // An empty expected message means no message may be produced.
    if (*c.message) {
      ASSERT_EQ(msgs.size(), 1u) << c.name;
      EXPECT_EQ(msgs[0].text, c.message);
    } else {
      EXPECT_TRUE(msgs.empty()) << c.name;
    }
  }
}

TEST(SystemVersions, Display) {
  // The first digit becomes the whole part: "102" gives "1.02".
  EXPECT_EQ(VersionForDisplay("100"), "1.00");
  EXPECT_EQ(VersionForDisplay("102"), "1.02");
  EXPECT_EQ(VersionForDisplay("007"), "0.07");
}

}  // namespace
}  // namespace tarvik
