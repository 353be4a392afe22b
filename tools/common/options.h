// Command-line option scanning shared by the console tools.
//
// Options begin with '-' or '/'. Several letters may share one word ("-Sl");
// a letter that takes a value takes the rest of its word ("-e5") or, when the
// rest is empty, the next word ("-e 5"). A lone switch character ("-", "/") or
// a word whose first two characters are both switch characters ("--", "-/x")
// ends the options and is skipped. The first word that is not an option ends
// the options too and is left for the tool (it is the first operand).
//
// Linux: a word beginning with '/' is an option only when it contains no
// second '/' and does not name an existing file or directory, so that
// absolute paths such as "/home/me/prog.src" stay paths. This test comes
// first, so "/" (the root directory) and "//x" are operands, not end markers.
//
// Typical use:
//     if (kor::wantsHelp(argc, argv)) { print usage; return 0; }
//     kor::OptionScanner sc(argc, argv, "lVSE:e:m:sd");
//     for (kor::OptionScanner::Item it; sc.next(it);) {
//         if (it.kind != kor::OptionScanner::Kind::Option) { usage; return 1; }
//         switch (it.letter) { case 'e': ... it.value ...; }
//     }
//     std::vector<std::string> files = sc.operands();
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kor {

// True when the exact word "--help" is among the arguments (argv[1..]).
// Checked before option parsing, since "--" would otherwise end the options.
bool wantsHelp(int argc, const char* const* argv);
bool wantsHelp(const std::vector<std::string>& words);

// True for '-' and '/'.
inline bool isSwitchChar(char c) { return c == '-' || c == '/'; }

// Classification of one command-line word (used by the scanner; public so
// that the build driver and the IDE classify words the same way).
enum class WordKind {
    Option,      // begins with a switch character and carries letters
    EndMarker,   // lone switch character or two leading switch characters
    Operand,     // anything else (file names, absolute paths)
};

// Predicate "this path names an existing file or directory". The default
// asks the file system; tests may pass their own.
using ExistsFn = std::function<bool(const std::string&)>;

WordKind classifyWord(const std::string& word, const ExistsFn& exists = {});

class OptionScanner {
public:
    enum class Kind {
        Option,        // a known letter; `value` holds its value if it takes one
        UnknownOption, // `letter` is not in the table
        MissingValue,  // `letter` takes a value but the words ran out
    };
    struct Item {
        Kind kind = Kind::Option;
        char letter = 0;      // the letter as listed in the table (for Option
                              // and MissingValue), or as written (UnknownOption)
        std::string value;    // value of a value-taking letter, else empty
        std::string word;     // the word the letter came from, as written
    };

    // `letters` is a table in the classic form: each accepted letter, followed
    // by ':' when it takes a value ("lVSE:e:m:sd"). With caseSensitive false a
    // letter matches either case; an exact-case entry wins when both exist,
    // and Item::letter reports the table's spelling.
    // The argc/argv form skips argv[0] (the program name).
    OptionScanner(int argc, const char* const* argv, std::string letters,
                  bool caseSensitive = true);
    OptionScanner(std::vector<std::string> words, std::string letters,
                  bool caseSensitive = true);

    // Replaces the file-system test used for words beginning with '/'.
    void setExistsFn(ExistsFn fn) { exists_ = std::move(fn); }

    // Delivers the next option letter. Returns false once the options have
    // ended (first operand, end marker or no more words). Scanning may go on
    // after an UnknownOption or MissingValue item if the tool wishes.
    bool next(Item& item);

    // Index into words() of the next unconsumed word. After next() returned
    // false it is the index of the first operand.
    size_t index() const { return index_; }
    // Lets a tool consume extra words itself (a list of values after an
    // option): call between next() calls, only at a word boundary.
    void setIndex(size_t i) { index_ = i; pos_ = 0; }

    const std::vector<std::string>& words() const { return words_; }
    // The words from index() on.
    std::vector<std::string> operands() const;

    // Does `letter` take a value in this table? (false for unknown letters)
    bool takesValue(char letter) const;

private:
    int find(char c) const; // index into letters_, or -1

    std::vector<std::string> words_;
    std::string letters_;
    bool caseSensitive_;
    ExistsFn exists_;
    size_t index_ = 0;  // current word
    size_t pos_ = 0;    // next letter inside words_[index_]; 0 = at word start
    bool ended_ = false;
};

} // namespace kor
