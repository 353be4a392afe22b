/*
 * Table-driven unit tests for the kor path helpers. Pure string functions such as base name,
 * extension, directory and file parts, joining, normalizing, drive letters and case-insensitive
 * comparison are checked against fixed input and output pairs. A fixture that makes a scratch
 * directory under /tmp exercises the helpers that touch the file system. Each table loop sets
 * SCOPED_TRACE so a failure names the input that caused it. The tests that change the current
 * directory or PATH put the old value back, because every test in the process shares them.
 */
#include "tools/common/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Backslashes count as separators and come back as '/'. Only a dot after the last separator starts
// an extension, and a leading dot belongs to the name, so ".hidden" has none. A final ".." has no
// extension either, so withExtension just appends: "a/.." becomes "a/...o", and an empty path
// becomes ".o".
TEST(Paths, OutputNames) {
    const struct {
        const char* path;
        const char* base;
        const char* ext;
        const char* obj; // withExtension(path, ".o")
    } cases[] = {
        {"prog.src", "prog", ".src", "prog.o"},
        {"dir.x/prog", "dir.x/prog", "", "dir.x/prog.o"},
        {"dir.x\\prog", "dir.x/prog", "", "dir.x/prog.o"},
        {"a/b.c.src", "a/b.c", ".src", "a/b.c.o"},
        {"C:\\work\\MAIN.SRC", "C:/work/MAIN", ".SRC", "C:/work/MAIN.o"},
        {"x", "x", "", "x.o"},
        {".hidden", ".hidden", "", ".hidden.o"},
        {"d/.hidden.src", "d/.hidden", ".src", "d/.hidden.o"},
        {"a/b.", "a/b", ".", "a/b.o"},
        {"a/..", "a/..", "", "a/...o"},
        {"/abs/p.l", "/abs/p", ".l", "/abs/p.o"},
        {"", "", "", ".o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kor::baseName(c.path), c.base);
        EXPECT_EQ(kor::extensionOf(c.path), c.ext);
        EXPECT_EQ(kor::withExtension(c.path, ".o"), c.obj);
    }
}

// dirName keeps its trailing '/' so that dirName followed by fileName rebuilds the path. joinPath
// puts exactly one '/' between its parts: it turns a trailing backslash into '/', drops a leading
// '/' of the second part, and adds nothing when the first part is empty.
TEST(Paths, Parts) {
    const struct {
        const char* path;
        const char* dir;
        const char* file;
    } cases[] = {
        {"a/b/c.src", "a/b/", "c.src"},
        {"a\\b\\c.src", "a/b/", "c.src"},
        {"c.src", "", "c.src"},
        {"/c.src", "/", "c.src"},
        {"dir/", "dir/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kor::dirName(c.path), c.dir);
        EXPECT_EQ(kor::fileName(c.path), c.file);
    }
    EXPECT_EQ(kor::joinPath("", "x"), "x");
    EXPECT_EQ(kor::joinPath("a", "x"), "a/x");
    EXPECT_EQ(kor::joinPath("a\\", "x"), "a/x");
    EXPECT_EQ(kor::joinPath("a/", "/x"), "a/x");
}

// normalizePath drops empty and '.' components and cancels each ".." against the component before
// it. In a relative path a ".." with nothing to cancel is kept, so "../a/../../b" keeps two. At
// the root it vanishes, so "/../x" gives "/x". A non-empty path that cancels to nothing becomes
// "." and not empty.
TEST(Paths, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a\\b", "a/b"},
        {"a//b/./c/", "a/b/c"},
        {"a/../b", "b"},
        {"../a/../../b", "../../b"},
        {"/../x", "/x"},
        {"./", "."},
        {"a/..", "."},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(kor::normalizePath(in), out);
    }
    // A drive letter is a letter in the first position followed by ':'. The same pair later in the
    // path, or a digit before the ':', does not count.
    EXPECT_TRUE(kor::hasDriveLetter("C:\\x"));
    EXPECT_TRUE(kor::hasDriveLetter("c:x"));
    EXPECT_FALSE(kor::hasDriveLetter("/c:x"));
    EXPECT_FALSE(kor::hasDriveLetter("1:x"));
    EXPECT_EQ(kor::makeAbsolute("/a/./b"), "/a/b");
    // A relative name is resolved against the current directory, so the expected value is built
    // with std::filesystem's own join.
    EXPECT_EQ(kor::makeAbsolute("x.src"), (fs::current_path() / "x.src").string());
    EXPECT_TRUE(kor::equalsIgnoreCase("MAIN.Src", "main.sRC"));
    EXPECT_FALSE(kor::equalsIgnoreCase("main.src", "main.sr"));
}

// Fixture that gives each test a fresh mkdtemp directory and removes the whole tree afterwards.
// touch creates any missing parent directories and writes one byte, so the file exists as a
// regular file.
class TempDir : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing X characters in place, so the template must be a writable
        // array and not a string literal.
        char t[] = "/tmp/kor_paths_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
    }
    void TearDown() override { fs::remove_all(root); }
    void touch(const std::string& rel) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        std::ofstream(root + "/" + rel) << "x";
    }
    std::string root;
};

// In the expected results each component is replaced by its stored spelling, while "." and ".."
// pass through unchanged. A missing file or directory gives nullopt, and so do a drive-letter path
// and an empty input. With two case variants of one name, the sorted first is returned.
TEST_F(TempDir, ResolveCaseInsensitive) {
    touch("Proj/Src/main.src");
    touch("Proj/inc.h");
    touch("Proj/INC.H");        // two matches for inc.H: the sorted first wins
    touch("Proj/sub");          // a file named like a directory below
    touch("Proj/SUB/deep.src"); // ... must not hide the directory
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {root + "/Proj/Src/main.src", root + "/Proj/Src/main.src"},
        {root + "/PROJ/SRC/MAIN.SRC", root + "/Proj/Src/main.src"},
        {root + "\\proj\\src\\Main.Src", root + "/Proj/Src/main.src"},
        {root + "/proj/./src/../src/main.src", root + "/Proj/./Src/../Src/main.src"},
        {root + "/proj/inc.H", root + "/Proj/INC.H"},
        {root + "/proj/sub/DEEP.SRC", root + "/Proj/SUB/deep.src"},
        {root + "/proj/src/none.src", std::nullopt},
        {root + "/nodir/main.src", std::nullopt},
        {"C:\\Proj\\main.src", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(kor::resolveCaseInsensitive(c.in), c.out);
    }
    // A relative name stays relative.
    fs::path old = fs::current_path();
    // The relative lookup only works from root. The old directory is restored afterwards because
    // the process has a single current directory.
    fs::current_path(root);
    EXPECT_EQ(kor::resolveCaseInsensitive("proj/src/MAIN.src"), std::optional<std::string>("Proj/Src/main.src"));
    fs::current_path(old);
}

// isNewerThan is strict: equal write times are not newer. A missing file on either side gives
// false and not an error. Both times come from one clock reading, so the result does not depend on
// how fast the files were written.
TEST_F(TempDir, ExistenceAndTimes) {
    touch("a.src");
    touch("b.o");
    std::string a = root + "/a.src", b = root + "/b.o";
    EXPECT_TRUE(kor::pathExists(a));
    EXPECT_TRUE(kor::isRegularFile(a));
    EXPECT_FALSE(kor::isDirectory(a));
    EXPECT_TRUE(kor::isDirectory(root));
    // A trailing backslash is accepted as a separator when testing for a directory.
    EXPECT_TRUE(kor::isDirectory(root + "\\"));
    EXPECT_FALSE(kor::pathExists(root + "/none"));

    auto now = fs::file_time_type::clock::now();
    fs::last_write_time(a, now);
    fs::last_write_time(b, now);
    EXPECT_FALSE(kor::isNewerThan(a, b)); // equal is not newer
    EXPECT_FALSE(kor::isNewerThan(b, a));
    fs::last_write_time(b, now + std::chrono::milliseconds(1));
    EXPECT_TRUE(kor::isNewerThan(b, a));
    EXPECT_FALSE(kor::isNewerThan(a, b));
    EXPECT_FALSE(kor::isNewerThan(root + "/none", a));
    EXPECT_FALSE(kor::isNewerThan(a, root + "/none"));
}

// executableDir must have no trailing separator and must name the same directory as the canonical
// target of /proc/self/exe.
TEST(Paths, ExecutableDir) {
    std::string d = kor::executableDir();
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d.back(), '/');
    EXPECT_TRUE(kor::isDirectory(d));
    EXPECT_EQ(fs::path(d), fs::canonical("/proc/self/exe").parent_path());
}

} // namespace

namespace {

// findProgram takes the first executable regular file whose name matches, ignoring case, searching
// the directories in the order given. The requested name is reduced to its file part, and ".exe"
// is optional on both sides, so "C:\tools\Kasm88.exe" finds bin/kasm88. The non-executable
// bin/romcast is passed over for other/romcast. The directory bin/korasm never matches, and a bare
// ".exe" or an empty name finds nothing.
TEST_F(TempDir, FindProgramWhateverTheStoredName) {
    auto exe = [&](const std::string& rel, bool x = true) {
        touch(rel);
        fs::permissions(root + "/" + rel, x ? fs::perms::owner_all : fs::perms::owner_read);
    };
    exe("bin/kasm88");
    exe("bin/KLINK88.EXE");
    exe("bin/romcast", false); // not executable: not a program
    exe("other/romcast");
    fs::create_directories(root + "/bin/korasm"); // a directory is not a program
    const std::vector<std::string> dirs = {root + "/bin", root + "/other"};
    const struct {
        const char* name;
        std::optional<std::string> found;
    } cases[] = {
        {"kasm88", root + "/bin/kasm88"},
        {"KASM88.EXE", root + "/bin/kasm88"},
        {"C:\\tools\\Kasm88.exe", root + "/bin/kasm88"},
        {"klink88", root + "/bin/KLINK88.EXE"},
        {"romcast", root + "/other/romcast"},
        {"korasm", std::nullopt},
        {".exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kor::findProgram(c.name, dirs), c.found);
    }
}

// An empty PATH entry stands for the current directory and comes back as ".". The old value is
// copied before setenv because the pointer from getenv may not stay valid once the variable
// changes.
TEST(Paths, PathDirectories) {
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", "/a::/b", 1);
    EXPECT_EQ(kor::pathDirectories(), (std::vector<std::string>{"/a", ".", "/b"}));
    setenv("PATH", saved.c_str(), 1);
}

} // namespace
