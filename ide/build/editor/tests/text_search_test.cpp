// Search and replace inside one text: options, scopes, the confirmation
// answers and the histories.
#include <gtest/gtest.h>

#include "ide/build/editor/text_search.h"

namespace tarvik::editor {
namespace {

TEST(TextSearch, FindOptions) {
  // Offsets used by the cases: "LOOP" at 3, "loop" at 9, "loop1" at 18, "Loop" at 25 and "loop" at
  // 32, in a text of 36 bytes.
  const std::string t = "ld LOOP\n loop: jr loop1\n Loop ; loop";
  struct Case {
    SearchOptions o;
    std::size_t from;
    std::optional<std::size_t> at;
  } cases[] = {
      {{}, 0, 3},                                      // case blind
      {{.matchCase = true}, 0, 9},                     // exact case
      {{.matchCase = true, .wholeWord = true}, 10, 32},  // "loop1" is no whole word
      {{.wholeWord = true}, 10, 25},
      {{.backward = true}, 25, 18},                    // last one ending before
      {{.matchCase = true, .backward = true}, 9, std::nullopt},
  };
  // Traces: whole word from 10 rejects 18 because byte 22 is '1'. Backward from 25 tries starts 21
  // down to 0 and takes 18, which ends at 22 ≤ 25. Exact-case backward from 9 finds only "LOOP" at
  // 3, so nothing.
  for (const Case& c : cases) {
    const auto m = FindInText(t, "loop", c.o, c.from, 0, t.size());
    if (!c.at) {
      EXPECT_FALSE(m.has_value()) << c.from;
    } else {
      ASSERT_TRUE(m.has_value()) << c.from;
      EXPECT_EQ(m->start, *c.at) << c.from;
    }
  }
  // An empty pattern never matches, so a search cannot loop on zero-length hits.
  EXPECT_FALSE(FindInText(t, "", {}, 0, 0, t.size()));
  // A scope shorter than the pattern is rejected before any start position is tried.
  EXPECT_FALSE(FindInText("lo", "loop", {}, 0, 0, 2));
}

TEST(TextSearch, Scopes) {
  // Forward from the caret starts after the selection; backward before it.
  SearchScope s = ScopeOf({}, 100, 10, 20);
  EXPECT_EQ(s.from, 20u);
  s = ScopeOf({.backward = true}, 100, 10, 20);
  EXPECT_EQ(s.from, 10u);
  s = ScopeOf({.entireScope = true}, 100, 10, 20);
  EXPECT_EQ(s.from, 0u);
  s = ScopeOf({.backward = true, .entireScope = true}, 100, 10, 20);
  EXPECT_EQ(s.from, 100u);
  s = ScopeOf({.selectedOnly = true}, 100, 10, 20);
  EXPECT_EQ(s.begin, 10u);
  EXPECT_EQ(s.end, 20u);

  // The search starts at 0, but the scope [4, 7) lifts it to 4, the only start that fits 3 bytes.
  const std::string t = "aXa aXa aXa";
  const auto m = FindInText(t, "aXa", {}, 0, 4, 7);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, 4u);
}

TEST(TextReplace, AnswersDecideEachMatch) {
  std::string t = "nop\nnop\nnop\nnop\n";
  std::vector<ReplaceAnswer> answers = {ReplaceAnswer::kNo, ReplaceAnswer::kYes, ReplaceAnswer::kCancel};
  std::size_t asked = 0;
  std::string mirror = t;
  // Trace: 0 answered kNo is kept and the search resumes at 3; 4 becomes "halt" and the end grows
  // 16→17; the third match is answered kCancel, so found is 3 but replaced is 1.
  const auto out = ReplaceInText(
      t, "nop", "halt", {.entireScope = true}, ScopeOf({.entireScope = true}, t.size(), 0, 0), true,
      [&](TextRange) { return answers[asked++]; },
      [&](TextRange r, std::string_view with) { mirror.replace(r.start, r.length, with); });
  EXPECT_EQ(t, "nop\nhalt\nnop\nnop\n");
  EXPECT_EQ(mirror, t);  // the window's buffer sees the same edits
  EXPECT_EQ(out.replaced, 1);
  EXPECT_TRUE(out.cancelled);

  // "Yes to all" stops asking; the scope follows the longer text.
  t = "ab ab ab";
  asked = 0;
  // The scope [0, 5) covers two "ab". After the first replacement the end moves 5→7, which lets
  // the second "ab", now at 5..7, be found; after it the end is 9, and the third, at 10, stays
  // outside.
  const auto all = ReplaceInText(t, "ab", "abab", {.selectedOnly = true}, ScopeOf({.selectedOnly = true}, 8, 0, 5),
                                 true, [&](TextRange) { ++asked; return ReplaceAnswer::kAll; });
  EXPECT_EQ(t, "abab abab ab");
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(all.replaced, 2);

  // Backward over every match.
  t = "x1 x2 x3";
  // Backward from 8 takes 6, then resumes at that start and takes 3, then 0; the longer "yy" after
  // each point is never revisited.
  ReplaceInText(t, "x", "yy", {.backward = true, .entireScope = true}, ScopeOf({.backward = true, .entireScope = true}, 8, 0, 0),
                true, [](TextRange) { return ReplaceAnswer::kYes; });
  EXPECT_EQ(t, "yy1 yy2 yy3");
}

TEST(TextReplace, SameTextIsSkippedWithoutQuestion) {
  std::string t = "Loop loop";
  int asked = 0;
  // The pattern equals the replacement, so "Loop", found case-blind, is counted but left as it is,
  // without asking.
  const auto out = ReplaceInText(t, "loop", "loop", {.entireScope = true}, {0, 0, t.size()}, true,
                                 [&](TextRange) { ++asked; return ReplaceAnswer::kYes; });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(out.found, 2);
  EXPECT_EQ(out.replaced, 0);
  EXPECT_EQ(t, "Loop loop");
  // Only the first match without "all".
  t = "a a a";
  // With all false, the loop ends after the first match.
  ReplaceInText(t, "a", "b", {}, {0, 0, 5}, false, [](TextRange) { return ReplaceAnswer::kYes; });
  EXPECT_EQ(t, "b a a");
}

TEST(SearchSettingsTest, HistoryNewestFirstAtMostTen) {
  std::vector<std::string> h;
  // Twelve pushes keep only t11 down to t2.
  for (int i = 0; i < 12; ++i) PushHistory(h, "t" + std::to_string(i));
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h.front(), "t11");
  // "t5" is already there: it moves to the front and the size stays at 10.
  PushHistory(h, "t5");
  EXPECT_EQ(h.front(), "t5");
  EXPECT_EQ(std::count(h.begin(), h.end(), "t5"), 1);
  EXPECT_EQ(h.size(), 10u);
  EXPECT_EQ(NotFoundText("abc"), "Search String \"abc\" not found");
}

}  // namespace
}  // namespace tarvik::editor
