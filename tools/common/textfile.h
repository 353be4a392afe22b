// Reading text files as bytes, line by line.
//
// Lines end with LF or CR-LF (the CR of a CR-LF pair is dropped; a lone CR
// stays in the text). A 0x1A byte ends the file: nothing after it is read.
// A last line without a line end is still a line (TextLine::hadEol is false),
// and an empty file, or one whose last line ends with a line end, has no
// further line. Bytes are never translated: any byte value, NUL included,
// reaches the caller unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kor {

struct TextLine {
    std::string text;       // the line without its line end, complete
    size_t number = 0;      // 1-based line number in its file or buffer
    bool hadEol = true;     // false for a last line without line end
    bool tooLong = false;   // text.size() exceeds the reader's limit
};

// Reads a whole file as bytes. On failure returns false and sets `error` to
// the path, a blank and the system's text ("x.src No such file or directory").
bool readFileBytes(const std::string& path, std::string& bytes, std::string& error);

// Writes nothing; splits a buffer as LineReader would.
std::vector<TextLine> splitLines(std::string_view bytes, size_t limit = 0);

// The blank-separated words of a name-list file (object and library lists), up to a
// 0x1A byte: names may stand one per line or several on a line.
std::vector<std::string> splitWords(std::string_view bytes);

// "\r\n" when the first line end in `bytes` is CR-LF, else "\n" (also when
// there is no line end at all). Lets a rewritten file keep its line ends.
const char* detectLineEnd(std::string_view bytes);

// Line reader over a file or an in-memory buffer. The whole content is held
// in memory (sources are small); lines are produced on demand.
class LineReader {
public:
    LineReader() = default;

    // Reads a file; false and `error` as readFileBytes on failure (the
    // reader is then empty).
    bool openFile(const std::string& path, std::string& error);
    // Uses a copy of `bytes` (fuzzers and tests feed buffers).
    void openBuffer(std::string_view bytes);
    void openBuffer(std::string&& bytes);  // takes the text over instead of copying it
    static LineReader fromBuffer(std::string_view bytes);

    // Lines longer than `limit` bytes are flagged tooLong; 0 = no limit.
    void setLimit(size_t limit) { limit_ = limit; }
    size_t limit() const { return limit_; }

    // Next line; false at end of text.
    bool next(TextLine& line);
    // Number of the last line returned (0 before the first).
    size_t lineNumber() const { return number_; }
    bool atEnd() const { return pos_ >= end_; }
    // Starts again from the first line (a second pass over the same file).
    void rewind() { pos_ = 0; number_ = 0; }

private:
    void setEnd();

    std::string data_;
    size_t pos_ = 0;
    size_t end_ = 0;     // offset of the first 0x1A byte, or data_.size()
    size_t number_ = 0;
    size_t limit_ = 0;
};

} // namespace kor
