// The names under the mouse: hover text, definitions and references across
// the demo project's modules and its include file, the open editors' texts
// standing for their files, and no value from a target that is not halted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ide/build/editor/editor_navigation.h"
#include "ide/debuginfo/debug_info.h"
#include "ide/build/editor/tests/stand_in_debugging.h"

namespace tarvik::editor {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line (0-based) of `path`'s text that holds `text`, and the column of it.
std::pair<int, int> Find(const std::string& fileText, const std::string& text) {
  std::istringstream in(fileText);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n)
    if (auto c = line.find(text); c != std::string::npos) return {n, static_cast<int>(c)};
  ADD_FAILURE() << text;
  return {-1, -1};
}

// The line (0-based) that begins with `text`: a definition, not a comment naming it.
int LineStarting(const std::string& fileText, const std::string& text) {
  std::istringstream in(fileText);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n)
    if (line.rfind(text, 0) == 0) return n;
  ADD_FAILURE() << text;
  return -1;
}

// A session that answers every word with "value of <word>" while halted.
struct ValueDebugging : doubles::StandInDebugging {
  ValueDebugging() {
    active = true;
    state = Halted;
    hover = [](const std::string& word) -> std::optional<std::string> { return "value of " + word; };
  }
};

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/editornav.XXXXXX";
    dir = ::mkdtemp(tmpl);
    const char* src = std::getenv("KOR_SOURCE_DIR");
    fs::copy(fs::path(src ? src : ".") / "sample/Projects/demo", dir, fs::copy_options::recursive);
    main = (dir / "main.src").string();
    util = (dir / "util.src").string();
    inc = (dir / "demo.inc").string();
    mainText = ReadAll(main);
    nav.setProject((dir / "demo.pjt").string());
    nav.syncOpen({{main, mainText}});  // main.src open, the others on disk
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string main, util, inc, mainText;
  EditorNavigation nav;
};

TEST_F(Navigation, DefinitionAcrossModulesAndTheIncludeFile) {
  const std::string utilText = ReadAll(util), incText = ReadAll(inc);
  struct Case {
    const char* at;     // text on main.src's line; the name begins there
    std::string file;   // where the definition is
    std::string def;    // the defining line's text
  } cases[] = {
      {"next_pattern    ;", util, "next_pattern:"},      // a label of the other module
      {"LED_PORT, r5", inc, "LED_PORT    equ"},          // an equ of the include file
      {"DELAY_COUNT", inc, "DELAY_COUNT equ"},
      {"loop\n", main, "loop:"},                        // a label of its own
      {"delay   r2", inc, "delay       macro"},          // a macro of the include file
  };
  for (const Case& c : cases) {
    std::string at = c.at;
    if (at.back() == '\n') at = "jr      " + at.substr(0, at.size() - 1);
    const auto [line, column] = Find(mainText, at);
    const int col = column + (at.rfind("jr", 0) == 0 ? 8 : 0);
    const std::vector<NavPlace> defs = nav.Definition(main, line, col);
    ASSERT_EQ(defs.size(), 1u) << c.at;
    EXPECT_EQ(defs[0].path, c.file) << c.at;
    const std::string fileText = c.file == main ? mainText : c.file == util ? utilText : incText;
    EXPECT_EQ(defs[0].line, LineStarting(fileText, c.def)) << c.at;
  }
  // The include line leads to the file; from the other module back to main.
  const auto [incLine, incCol] = Find(mainText, "demo.inc");
  const auto toFile = nav.Definition(main, incLine, incCol + 1);
  ASSERT_EQ(toFile.size(), 1u);
  EXPECT_EQ(toFile[0].path, inc);
  nav.syncOpen({{main, mainText}, {util, utilText}});
  const auto [pLine, pCol] = Find(utilText, "#pattern");
  const auto back = nav.Definition(util, pLine, pCol + 2);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].path, main);
  EXPECT_EQ(back[0].line, LineStarting(mainText, "pattern:"));
}

TEST_F(Navigation, TheOpenEditorsTextStandsForItsFile) {
  // Two lines put above the label in util.src's editor, not saved.
  const std::string edited = "; a\n; b\n" + ReadAll(util);
  nav.syncOpen({{main, mainText}, {util, edited}});
  const auto [line, column] = Find(mainText, "next_pattern    ;");
  auto defs = nav.Definition(main, line, column);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].line, LineStarting(edited, "next_pattern:"));
  // Closed again: the file on disk.
  nav.syncOpen({{main, mainText}});
  defs = nav.Definition(main, line, column);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].line, LineStarting(ReadAll(util), "next_pattern:"));
}

TEST_F(Navigation, ReferencesAcrossTheProject) {
  struct Case {
    const char* at;
    std::size_t count;
  } cases[] = {
      {"next_pattern    ;", 4},  // extern and call in main, global and label in util
      {"DELAY_COUNT", 3},        // the equ and two uses
      {"pattern:", 4},           // the label, its global, util's extern and the ldc
  };
  for (const Case& c : cases) {
    const auto [line, column] = Find(mainText, c.at);
    const std::vector<NavPlace> refs = nav.References(main, line, column);
    EXPECT_EQ(refs.size(), c.count) << c.at;
  }
  const auto [line, column] = Find(mainText, "DELAY_COUNT");
  const std::vector<std::string> lines = nav.ReferenceLines(nav.References(main, line, column));
  ASSERT_EQ(lines.size(), 3u);
  auto listed = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(listed(inc + "(3):DELAY_COUNT equ"), 1);
  EXPECT_EQ(listed(main + "(" + std::to_string(line + 1) + "):"), 1);
  EXPECT_EQ(listed(main + "("), 2);
  EXPECT_EQ(nav.NameAt(main, line, column + 3), "DELAY_COUNT");
}

TEST_F(Navigation, HoverShowsTheValueOnlyWhileHaltedAndTheSourcesAlways) {
  ValueDebugging d;
  const auto [ldLine, ldCol] = Find(mainText, "ld      r4, #0");
  const auto [portLine, portCol] = Find(mainText, "LED_PORT, r5");

  // A mnemonic: its forms with bytes and cycles, and no value asked for.
  const std::string ld = nav.HoverText(main, ldLine, ldCol, &d);
  EXPECT_EQ(ld.rfind("value of ld\n\nld (kasm88)\n", 0), 0u) << ld;
  EXPECT_NE(ld.find("form"), std::string::npos) << ld;
  EXPECT_NE(ld.find("bytes"), std::string::npos) << ld;
  EXPECT_NE(ld.find("cycles"), std::string::npos) << ld;

  // A symbol: the value first, then its definition from the include file.
  const std::string port = nav.HoverText(main, portLine, portCol, &d);
  EXPECT_EQ(port.rfind("value of LED_PORT\n\nLED_PORT (", 0), 0u) << port;
  EXPECT_NE(port.find("= 224 (0E0H)"), std::string::npos) << port;
  EXPECT_NE(port.find("demo.inc line 2"), std::string::npos) << port;

  // Running, stepping, offline: the sources only.
  for (DebugState s : {FreeRunning, Stepping, WaitingForBreak, Offline}) {
    d.state = s;
    d.asked.clear();
    const std::string text = nav.HoverText(main, portLine, portCol, &d);
    EXPECT_EQ(text.rfind("LED_PORT (", 0), 0u) << text;
    EXPECT_TRUE(d.asked.empty());
  }
  EXPECT_EQ(nav.HoverText(main, portLine, portCol, nullptr).rfind("LED_PORT (", 0), 0u);
  // Off any word, or in a file no editor has open: nothing.
  EXPECT_EQ(nav.HoverText(main, portLine, 0, &d), "");
  EXPECT_EQ(nav.HoverText(util, 5, 2, &d), "");
}

TEST(NavigationText, HoverWordsAndPlainText) {
  const struct {
    const char* line;
    int column;
    const char* word;  // nullptr: none
  } words[] = {
      {"\tld r5, [pattern]", 10, "[pattern]"},
      {"\tld r5, [pattern", 10, "pattern"},
      {"\tld r5, pattern", 9, "pattern"},
      {"\tld FLAGS, r5", 5, "FLAGS"},
      {"\tld r5, #1", 7, nullptr},
  };
  for (const auto& w : words) {
    const auto got = HoverWord(w.line, w.column);
    if (!w.word) {
      EXPECT_FALSE(got) << w.line;
      continue;
    }
    ASSERT_TRUE(got) << w.line;
    EXPECT_EQ(*got, w.word) << w.line;
  }
  EXPECT_EQ(PlainHover("**ld** (kasm88)\n\n| form | bytes |\n|---|---|\n| `ld r, r` | 2 |\n| `ld r, #im` | 2 |\n"),
            "ld (kasm88)\n\nform       bytes\nld r, r    2\nld r, #im  2");
  EXPECT_EQ(PlainHover("**a** (label)\n\n```asm\na: nop\n```\n\nf line 1\n\n---\n\n**a** (label)"),
            "a (label)\n\na: nop\n\nf line 1\n\na (label)");
}

}  // namespace
}  // namespace tarvik::editor
