#include "tools/common/options.h"

#include <gtest/gtest.h>

#include <set>

using kor::OptionScanner;

namespace {

// Renders everything the scanner produced as one line so that a table of
// cases can state the expectation compactly:
//   "e=5"  option with value,  "S"  flag,  "?x" unknown,  "!E" missing value,
//   then "| operands..." for the words left to the tool.
std::string scan(const std::vector<std::string>& words, const std::string& letters,
                 bool caseSensitive = true, std::set<std::string> existing = {}) {
    OptionScanner sc(words, letters, caseSensitive);
    sc.setExistsFn([existing](const std::string& p) { return existing.count(p) != 0; });
    std::string out;
    for (OptionScanner::Item it; sc.next(it);) {
        if (!out.empty()) out += ' ';
        switch (it.kind) {
        case OptionScanner::Kind::Option:
            out += it.letter;
            if (sc.takesValue(it.letter)) out += "=" + it.value;
            break;
        case OptionScanner::Kind::UnknownOption: out += std::string("?") + it.letter; break;
        case OptionScanner::Kind::MissingValue: out += std::string("!") + it.letter; break;
        }
    }
    out += " |";
    for (const auto& w : sc.operands()) out += " " + w;
    return out;
}

struct Case {
    std::vector<std::string> words;
    std::string expect;
};

TEST(Options, AssemblerStyleWords) {
    const std::string letters = "lVSE:e:m:sd";
    const Case cases[] = {
        {{"prog.src"}, " | prog.src"},
        {{}, " |"},
        {{"-S", "-l", "prog"}, "S l | prog"},
        {{"-Sl", "prog"}, "S l | prog"},
        {{"/S", "prog"}, "S | prog"},
        {{"-e5", "x"}, "e=5 | x"},
        {{"-e", "5", "x"}, "e=5 | x"},
        {{"-Se3", "x"}, "S e=3 | x"},               // value is the rest of the word
        {{"-eS", "x"}, "e=S | x"},                  // ... even if it looks like a letter
        {{"-E", "-bad", "x"}, "E=-bad | x"},        // next word is taken whatever it is
        {{"-E"}, "!E |"},
        {{"-Sx", "f"}, "S ?x | f"},
        {{"-:", "f"}, "?: | f"},                    // ':' only marks values in the table
        {{"-s"}, "s |"},
        {{"-", "-S"}, " | -S"},                     // lone switch ends options
        {{"--", "-S"}, " | -S"},
        {{"-/x", "-S"}, " | -S"},
        {{"--foo", "a"}, " | a"},
        {{"a", "-S"}, " | a -S"},                   // options come first
        {{"-m", "7", "f", "g"}, "m=7 | f g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(scan(c.words, letters), c.expect);
    }
}

TEST(Options, SlashWordsOnLinux) {
    // "/tmp" exists in this fake file system; "/S" and "/e5" do not.
    const std::set<std::string> fs = {"/tmp", "/S2"};
    const Case cases[] = {
        {{"/S", "f"}, "S | f"},
        {{"/e5", "f"}, "e=5 | f"},
        {{"/home/me/p.src"}, " | /home/me/p.src"},  // second '/' -> a path
        {{"/tmp"}, " | /tmp"},                      // names an existing entry
        {{"/S2"}, " | /S2"},
        {{"-S", "/usr/x", "-l"}, "S | /usr/x -l"},
        {{"-E", "/tmp/err.txt", "f"}, "E=/tmp/err.txt | f"},
        {{"-E/tmp/err.txt", "f"}, "E=/tmp/err.txt | f"},
        {{"/"}, " | /"},                            // root directory, not an end marker
    };
    std::set<std::string> withRoot = fs;
    withRoot.insert("/");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(scan(c.words, "lVSE:e:m:sd", true, withRoot), c.expect);
    }
}

TEST(Options, RealFileSystemDecidesSlashWords) {
    // The default test asks the file system: "/tmp" is a directory here and
    // "/S" (almost certainly) is not.
    ASSERT_EQ(kor::classifyWord("/tmp"), kor::WordKind::Operand);
    EXPECT_EQ(kor::classifyWord("/S"), kor::WordKind::Option);
    EXPECT_EQ(kor::classifyWord("-tmp"), kor::WordKind::Option);
    EXPECT_EQ(kor::classifyWord("tmp"), kor::WordKind::Operand);
    EXPECT_EQ(kor::classifyWord(""), kor::WordKind::Operand);
}

TEST(Options, CaseInsensitiveTable) {
    // Both spellings listed: each matches itself; one spelling: both match it.
    const Case cases[] = {
        {{"/m", "dev"}, "m | dev"},
        {{"/M", "dev"}, "M | dev"},
        {{"-x", "dev"}, "X | dev"},
        {{"-f", "a"}, "F=a |"},
        {{"/Fa", "dev"}, "F=a | dev"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(scan(c.words, "mMF:X", false), c.expect);
    }
    EXPECT_EQ(scan({"-x"}, "mMF:X", true), "?x |");
}

TEST(Options, NumericLettersAndExtraWords) {
    // "-88": letter '8' with value "8". A tool may consume further words
    // itself (a list after an option) by moving the index.
    OptionScanner sc({"-88", "-b", "1", "2", "3", "-S", "dev"}, "8:b:S");
    OptionScanner::Item it;
    ASSERT_TRUE(sc.next(it));
    EXPECT_EQ(it.letter, '8');
    EXPECT_EQ(it.value, "8");
    ASSERT_TRUE(sc.next(it));
    EXPECT_EQ(it.letter, 'b');
    EXPECT_EQ(it.value, "1");
    size_t i = sc.index();
    while (i < sc.words().size() && sc.words()[i][0] != '-') ++i;
    sc.setIndex(i);
    ASSERT_TRUE(sc.next(it));
    EXPECT_EQ(it.letter, 'S');
    EXPECT_FALSE(sc.next(it));
    EXPECT_FALSE(sc.next(it)); // stays ended
    EXPECT_EQ(sc.operands(), std::vector<std::string>{"dev"});
}

TEST(Options, HelpWordAnywhere) {
    const struct {
        std::vector<const char*> argv;
        bool help;
    } cases[] = {
        {{"kasm88", "--help"}, true},
        {{"kasm88", "-S", "x.src", "--help"}, true},
        {{"kasm88", "--", "--help"}, true},
        {{"kasm88", "-help"}, false},
        {{"kasm88", "--HELP"}, false},
        {{"kasm88", "--helpme"}, false},
        {{"--help"}, false}, // the program name is not an argument
        {{"kasm88"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.argv.begin(), c.argv.end())));
        EXPECT_EQ(kor::wantsHelp(static_cast<int>(c.argv.size()), c.argv.data()), c.help);
    }
    EXPECT_TRUE(kor::wantsHelp(std::vector<std::string>{"a", "--help"}));
}

TEST(Options, ArgvFormSkipsProgramName) {
    const char* argv[] = {"kasm88", "-e", "0", "main"};
    OptionScanner sc(4, argv, "e:");
    OptionScanner::Item it;
    ASSERT_TRUE(sc.next(it));
    EXPECT_EQ(it.value, "0");
    EXPECT_EQ(it.word, "-e");
    EXPECT_FALSE(sc.next(it));
    EXPECT_EQ(sc.operands(), std::vector<std::string>{"main"});
}

} // namespace
