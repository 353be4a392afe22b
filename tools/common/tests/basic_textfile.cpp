/*
 * Tests for splitLines and LineReader. They check how bytes become numbered lines, each carrying
 * its text, whether a line end followed it, and whether it exceeds a length limit. SplittingRules
 * fixes these rules in a table, and render flattens results into one string so that whole results
 * compare at once. The reader tests check that reading from a file or from a buffer follows the
 * same rules, that rewind starts over, and that open failures are reported.
 */
#include "tools/common/textfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// "text/number/eol/long" per line, joined by ';' (eol: '$' when the line had
// a line end, '.' when not; '!' marks a line over the limit).
std::string render(const std::vector<kor::TextLine>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += ';';
        out += std::to_string(l.number) + ":" + l.text + (l.hadEol ? "$" : ".") + (l.tooLong ? "!" : "");
    }
    return out;
}

// The limit counts the text after the line end is removed, and a line exactly at the limit is not
// too long. At limit 4, "abcd" passes and "abcde" is flagged. An empty input gives no lines, while
// a file that is only "\n" gives one empty line.
TEST(TextFile, SplittingRules) {
    const struct {
        std::string bytes;
        size_t limit;
        std::string expect;
    } cases[] = {
        {"", 0, ""},
        {"\n", 0, "1:$"},
        {"a\nb\n", 0, "1:a$;2:b$"},
        {"a\r\nb\r\n", 0, "1:a$;2:b$"},
        {"a\r\nb\nc", 0, "1:a$;2:b$;3:c."},          // mixed ends, last line without end
        {"a\rb\n", 0, "1:a\rb$"},                     // a lone CR is text
        {"a\r\r\n", 0, "1:a\r$"},                      // only the CR of the pair goes
        {"end", 0, "1:end."},
        {"a\n\x1a" "b\n", 0, "1:a$"},                  // 0x1A ends the file
        {"a\nend\x1a\n", 0, "1:a$;2:end."},
        {"\x1a", 0, ""},
        {"\n\n\n", 0, "1:$;2:$;3:$"},
        {"abcd\nabcde\nabc", 4, "1:abcd$;2:abcde$!;3:abc."},
        {"abcde\r\n", 5, "1:abcde$"},                 // the CR does not count
        {"abcdef", 5, "1:abcdef.!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(render(kor::splitLines(c.bytes, c.limit)), c.expect);
    }
}

// The input is built with an explicit length of 5 so the embedded NUL is kept. NUL and 0xFF must
// reach the text unchanged.
TEST(TextFile, BytesPassUnchanged) {
    std::string bytes("a\0b\xff\n", 5);
    auto lines = kor::splitLines(bytes);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, std::string("a\0b\xff", 4));
}

TEST(TextFile, LineEndStyle) {
    // The first line end decides the style. A text with no line end at all reports "\n".
    EXPECT_STREQ(kor::detectLineEnd("a\r\nb\n"), "\r\n");
    EXPECT_STREQ(kor::detectLineEnd("a\nb\r\n"), "\n");
    EXPECT_STREQ(kor::detectLineEnd("abc"), "\n");
    EXPECT_STREQ(kor::detectLineEnd("\n"), "\n");
}

TEST(TextFile, ReaderOverFileRewindsAndReportsErrors) {
    char dir[] = "/tmp/kor_text_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/main.src";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("  ld r0,#1\r\n  end", f);
    std::fclose(f);

    kor::LineReader r;
    std::string err;
    ASSERT_TRUE(r.openFile(path, err)) << err;
    kor::TextLine l;
    // Two passes prove that rewind restarts both the text and the line numbering.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(r.next(l));
        EXPECT_EQ(l.text, "  ld r0,#1");
        ASSERT_TRUE(r.next(l));
        EXPECT_EQ(l.text, "  end");
        EXPECT_FALSE(l.hadEol);
        EXPECT_EQ(r.lineNumber(), 2u);
        EXPECT_FALSE(r.next(l));
        EXPECT_TRUE(r.atEnd());
        r.rewind();
    }

    // The error text is the path, a space, and the system's message for the failure.
    EXPECT_FALSE(r.openFile(std::string(dir) + "/missing.src", err));
    EXPECT_EQ(err, std::string(dir) + "/missing.src No such file or directory");
    EXPECT_FALSE(r.next(l)); // a failed open leaves nothing to read
    EXPECT_FALSE(r.openFile(dir, err)); // a directory is not a text file
    EXPECT_NE(err.find(dir), std::string::npos);

    std::remove(path.c_str());
    rmdir(dir);
}

TEST(TextFile, BufferReaderMatchesSplit) {
    std::string text = "x\r\ny\nz";
    auto r = kor::LineReader::fromBuffer(text);
    r.setLimit(1);
    std::vector<kor::TextLine> got;
    // Limit 1 makes every non-empty line too long, so the comparison also covers the tooLong flag
    // on both paths.
    for (kor::TextLine l; r.next(l);) got.push_back(l);
    EXPECT_EQ(render(got), render(kor::splitLines(text, 1)));
}

} // namespace
