// Opening a project decides its system-file versions: missing files are told
// with the application title and a warning icon, and the old versions stay.
#include "ide/session/session_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ide/prompts/scripted_prompts.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

TEST(SessionSettings, MissingSystemFilesAreToldWhenOpening) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    const char* message;  // nullptr: nothing told
    const char* eos;
    const char* eid;
  };
  const Case cases[] = {
      {"no files", {}, "Cannot find EOS file...", "090", "091"},
      {"no EID file", {"Eos8100.Dat", "Eos8102.Dat"}, "Cannot find EID file...", "102", "091"},
      {"both", {"Eos8100.Dat", "Eid8101.Dat"}, nullptr, "100", "101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = fs::temp_directory_path() / ("syssettings." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* f : c.files) std::ofstream(dir / f) << "x";
    EnvironmentSettings env;
    env.sysDrvDir = dir.string();
    ProjectSettings project;
    project.projectPath = (dir / "p.pjt").string();
    project.family = "KOR8";
    project.eosVer = "090";
    project.eidVer = "091";
    ScriptedPrompts prompts;
    if (c.message) prompts.expectMessage();
    const StartupSettings ss = StartupSettingsFromProject(project, env, nullptr, 1, &prompts);
    EXPECT_TRUE(prompts.allAnswered());
    EXPECT_TRUE(prompts.failures.empty());
    if (c.message) {
      ASSERT_EQ(prompts.calls.size(), 1u);
      EXPECT_EQ(prompts.calls[0].caption, "VOKA Tarvik-Belo");
      EXPECT_EQ(prompts.calls[0].text, c.message);
      EXPECT_EQ(prompts.calls[0].icon, PromptIcon::Warning);
    }
    EXPECT_EQ(ss.eosVer, c.eos);
    EXPECT_EQ(ss.eidVer, c.eid);
    // Without prompts (a session prepared again) nothing is asked.
    StartupSettingsFromProject(project, env, nullptr, 1);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarvik
