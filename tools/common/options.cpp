/*
 * Scans command-line words for single-letter options described by a letter string, where a letter
 * followed by ':' takes a value. classifyWord sorts each word into an operand, an end marker or a
 * cluster of option letters. OptionScanner::next walks clusters one letter per call, using index_
 * for the word and pos_ for the letter inside it. It stops for good at the first operand or end
 * marker, after which operands() returns the rest.
 */
#include "tools/common/options.h"

#include <cctype>
#include <sys/stat.h>

namespace kor {

// Every argument after argv[0] is checked, so "--help" placed after operands still counts.
bool wantsHelp(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::string_view(argv[i]) == "--help") return true;
    return false;
}

bool wantsHelp(const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (w == "--help") return true;
    return false;
}

static bool existsOnDisk(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

WordKind classifyWord(const std::string& word, const ExistsFn& exists) {
    if (word.empty() || !isSwitchChar(word[0])) return WordKind::Operand;
    if (word[0] == '/') {
        // An absolute path is never an option, even a short one like "/tmp".
        if (word.find('/', 1) != std::string::npos) return WordKind::Operand;
        // A caller-supplied exists test replaces the stat call. A slash word with no further slash
        // that names an existing path is an operand; otherwise, like "/x", it is an option
        // cluster.
        if (exists ? exists(word) : existsOnDisk(word)) return WordKind::Operand;
    }
    // A lone switch character, or a word whose second character is one too (such as "--" or
    // "--help"), ends scanning.
    if (word.size() == 1 || isSwitchChar(word[1])) return WordKind::EndMarker;
    return WordKind::Option;
}

static std::vector<std::string> wordsOf(int argc, const char* const* argv) {
    std::vector<std::string> w;
    for (int i = 1; i < argc; ++i) w.emplace_back(argv[i] ? argv[i] : "");
    return w;
}

OptionScanner::OptionScanner(int argc, const char* const* argv, std::string letters,
                             bool caseSensitive)
    : OptionScanner(wordsOf(argc, argv), std::move(letters), caseSensitive) {}

OptionScanner::OptionScanner(std::vector<std::string> words, std::string letters,
                             bool caseSensitive)
    : words_(std::move(words)), letters_(std::move(letters)), caseSensitive_(caseSensitive) {}

// An exact match wins over a case-folded one, so the loop keeps going after a folded hit. Example:
// with letters "aB:" and case folding on, find('b') returns 1.
int OptionScanner::find(char c) const {
    if (c == ':') return -1;
    int folded = -1;
    for (size_t i = 0; i < letters_.size(); ++i) {
        char l = letters_[i];
        if (l == ':') continue;
        if (l == c) return static_cast<int>(i);
        if (!caseSensitive_ && folded < 0 &&
            std::tolower(static_cast<unsigned char>(l)) == std::tolower(static_cast<unsigned char>(c)))
            folded = static_cast<int>(i);
    }
    return folded;
}

bool OptionScanner::takesValue(char letter) const {
    int i = find(letter);
    return i >= 0 && static_cast<size_t>(i) + 1 < letters_.size() && letters_[i + 1] == ':';
}

// Meaningful once next() has returned false; index_ is then past any end marker.
std::vector<std::string> OptionScanner::operands() const {
    if (index_ >= words_.size()) return {};
    return std::vector<std::string>(words_.begin() + static_cast<std::ptrdiff_t>(index_), words_.end());
}

// Example: letters "o:v", words {"-vofile","x"}. The first call yields 'v' with pos_ 2. The second
// yields 'o' with value "file" and moves index_ to 1. The third classifies "x" as an operand and
// returns false.
bool OptionScanner::next(Item& item) {
    if (ended_) return false;
    if (pos_ == 0) {
        if (index_ >= words_.size()) { ended_ = true; return false; }
        switch (classifyWord(words_[index_], exists_)) {
        case WordKind::Operand:
            ended_ = true;
            return false;
        case WordKind::EndMarker:
            ++index_;
            ended_ = true;
            return false;
        case WordKind::Option:
            pos_ = 1;
            break;
        }
    }
    const std::string& w = words_[index_];
    item = Item{};
    item.word = w;
    char c = w[pos_++];
    auto endOfWord = [&] { if (pos_ >= w.size()) { ++index_; pos_ = 0; } };
    int idx = find(c);
    if (idx < 0) {
        item.kind = Kind::UnknownOption;
        item.letter = c;
        endOfWord();
        return true;
    }
    item.letter = letters_[idx];
    if (static_cast<size_t>(idx) + 1 < letters_.size() && letters_[idx + 1] == ':') {
        if (pos_ < w.size()) {
            item.value = w.substr(pos_);
            ++index_;
            pos_ = 0;
        } else {
            ++index_;
            pos_ = 0;
            // The next word is taken whole as the value, even one starting with a switch
            // character.
            if (index_ < words_.size()) {
                item.value = words_[index_++];
            } else {
                item.kind = Kind::MissingValue;
            }
        }
    } else {
        endOfWord();
    }
    return true;
}

} // namespace kor
