#include "tools/common/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Output : public testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/kor_out_XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        root = t;
    }
    void TearDown() override {
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }
    std::string read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    // Names in the directory, to prove no temporary file is left behind.
    std::vector<std::string> entries() {
        std::vector<std::string> v;
        for (auto& e : fs::directory_iterator(root)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string root;
};

TEST_F(Output, CommitRenamesOnlyAtTheEnd) {
    std::string p = root + "/prog.o";
    put(p, "old contents");
    kor::OutputFile f(p);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_TRUE(f.write("AB"));
    EXPECT_TRUE(f.putU16LE(0x1234));
    EXPECT_TRUE(f.putU32LE(0xA1B2C3D4u));
    EXPECT_TRUE(f.printf("%s %04X\n", "x", 0xBEEFu));
    EXPECT_EQ(read(p), "old contents"); // readers never see a half-written file
    EXPECT_EQ(f.size(), 2u + 2 + 4 + 7);
    ASSERT_TRUE(f.commit()) << f.error();
    EXPECT_EQ(read(p), std::string("AB\x34\x12\xD4\xC3\xB2\xA1x BEEF\n"));
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.o"});
    EXPECT_FALSE(f.write("late")); // nothing after commit
}

TEST_F(Output, DiscardAndDestructionKeepTheOldFile) {
    std::string p = root + "/prog.l";
    put(p, "old");
    {
        kor::OutputFile f(p);
        f.write("new");
        f.discard();
    }
    {
        kor::OutputFile f(p);
        f.write("new"); // destroyed without commit
    }
    EXPECT_EQ(read(p), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"prog.l"});
}

TEST_F(Output, FailuresAreReportedAndLeaveNothing) {
    // Opening in a missing directory.
    kor::OutputFile a(root + "/nodir/x.o");
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.error(), root + "/nodir/x.o No such file or directory");
    EXPECT_FALSE(a.write("x"));
    EXPECT_FALSE(a.commit());

    // A directory as target.
    kor::OutputFile b(root);
    EXPECT_FALSE(b.ok());
    EXPECT_NE(b.error().find("Is a directory"), std::string::npos);

    // A full device: the write (or at the latest the commit) fails, and the
    // message stays the first one.
    if (access("/dev/full", W_OK) == 0) {
        kor::OutputFile c("/dev/full");
        ASSERT_TRUE(c.ok());
        std::string big(1 << 17, 'x');
        c.write(big);
        EXPECT_FALSE(c.commit());
        EXPECT_EQ(c.error(), "/dev/full No space left on device");
    }

    // Patching past the end is refused and kills the output.
    std::string p = root + "/h.o";
    kor::OutputFile d(p);
    d.write("1234");
    EXPECT_FALSE(d.writeAt(3, "ab", 2));
    EXPECT_FALSE(d.commit());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(entries().empty());
}

TEST_F(Output, UnwritableDirectory) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
    kor::OutputFile f(root + "/x.o");
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(f.error(), root + "/x.o Permission denied");
}

TEST_F(Output, PatchHeaderOnDiskAndInBuffer) {
    std::string p = root + "/obj.o";
    kor::OutputFile f(p);
    f.write("HHHH");
    std::string body(200000, 'b'); // forces a flush: the header is on disk
    f.write(body);
    f.write("TT");
    ASSERT_TRUE(f.writeAt(0, "\x01\x02", 2));
    ASSERT_TRUE(f.writeAt(f.size() - 3, "xyz", 3)); // spans disk and buffer
    ASSERT_TRUE(f.commit()) << f.error();
    std::string got = read(p);
    ASSERT_EQ(got.size(), 4 + body.size() + 2);
    EXPECT_EQ(got.substr(0, 4), "\x01\x02HH");
    EXPECT_EQ(got.substr(got.size() - 4), "bxyz");
}

TEST_F(Output, KeepsModeOfReplacedFileAndFollowsLinks) {
    std::string p = root + "/tool.hex";
    put(p, "old");
    chmod(p.c_str(), 0640);
    std::string link = root + "/link.hex";
    fs::create_symlink(p, link);
    ASSERT_TRUE(kor::writeFileAtomic(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(p), "new");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string err;
    EXPECT_FALSE(kor::writeFileAtomic(root + "/no/x", "x", &err));
    EXPECT_EQ(err, root + "/no/x No such file or directory");
}

TEST_F(Output, SameFile) {
    put(root + "/x.l", "l");
    put(root + "/y.l", "l");
    fs::create_directories(root + "/sub");
    fs::create_hard_link(root + "/x.l", root + "/hard.l");
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {root + "/x.l", root + "/x.l", true},
        {root + "/x.l", root + "/sub/../x.l", true},
        {root + "/x.l", root + "\\x.l", true},
        {root + "/x.l", root + "/hard.l", true},   // same inode
        {root + "/x.l", root + "/y.l", false},
        {root + "/new.o", root + "/./new.o", true}, // neither exists: by path
        {root + "/new.o", root + "/x.l", false},
        {root + "/X.L", root + "/x.l", false},     // this file system keeps case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(kor::sameFile(c.a, c.b), c.same);
    }
    fs::path old = fs::current_path();
    fs::current_path(root);
    EXPECT_TRUE(kor::sameFile("x.l", root + "/x.l"));
    EXPECT_TRUE(kor::sameFile("err.txt", root + "/err.txt"));
    fs::current_path(old);
}

TEST_F(Output, RemoveStale) {
    std::string p = root + "/prog.o";
    put(p, "stale");
    EXPECT_TRUE(kor::removeStaleOutput(p));
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(kor::removeStaleOutput(p)); // nothing there is fine
    fs::create_directories(root + "/d.o");
    std::string err;
    EXPECT_FALSE(kor::removeStaleOutput(root + "/d.o", &err));
    EXPECT_EQ(err.rfind(root + "/d.o ", 0), 0u);
    EXPECT_TRUE(kor::removeStaleOutput("/dev/null")); // an output named so is left alone
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Output, MoveTransfersOwnership) {
    std::string p = root + "/m.o";
    kor::OutputFile a(p);
    a.write("abc");
    kor::OutputFile b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    ASSERT_TRUE(b.commit());
    EXPECT_EQ(read(p), "abc");
    EXPECT_EQ(entries(), std::vector<std::string>{"m.o"});
}

} // namespace

namespace {

TEST_F(Output, AppendKeepsOldTextAndUndoesAFailedRun) {
    std::string p = root + "/err.txt";
    put(p, "run 1\n");
    {
        kor::OutputFile f;
        ASSERT_TRUE(f.openAppend(p));
        f.write("run 2\n");
        EXPECT_FALSE(f.writeAt(0, "x", 1)); // not in append mode; kills the run
        EXPECT_FALSE(f.commit());
    }
    EXPECT_EQ(read(p), "run 1\n");
    {
        kor::OutputFile f;
        ASSERT_TRUE(f.openAppend(p));
        f.printf("run %d\n", 3);
        ASSERT_TRUE(f.commit()) << f.error();
    }
    EXPECT_EQ(read(p), "run 1\nrun 3\n");
    {
        kor::OutputFile f;
        ASSERT_TRUE(f.openAppend(root + "/new.txt"));
        f.write("x"); // dropped without commit: the file it created goes too
    }
    EXPECT_FALSE(fs::exists(root + "/new.txt"));
    EXPECT_EQ(entries(), std::vector<std::string>{"err.txt"});
}

} // namespace

namespace {

// Binds a Unix socket at `path`; the descriptor stays open for the test's run.
int bindSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    return fd;
}

// Every kind of thing an output path can name once its links are followed: what
// is written (and how), what is refused with which text, and what is left.
TEST_F(Output, TargetsByKind) {
    const std::string file = root + "/file.hex";
    put(file, "old");
    fs::create_symlink(file, root + "/link.hex");
    fs::create_symlink(root + "/made.hex", root + "/dangling.hex");
    fs::create_symlink(root + "/loop.b", root + "/loop.a");
    fs::create_symlink(root + "/loop.a", root + "/loop.b");
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    fs::create_directories(root + "/folder");
    fs::create_directories(root + "/ro");
    const int sock = bindSocket(root + "/sock");
    const bool root_user = geteuid() == 0;

    const struct Case {
        std::string path;
        std::string error;  // "" when the write succeeds
        std::string readBack;  // where the text must then be found ("" for devices)
    } cases[] = {
        {file, "", file},
        {root + "/link.hex", "", file},
        {root + "/dangling.hex", "", root + "/made.hex"},
        {root + "/new.hex", "", root + "/new.hex"},
        {root + "/fifo", "", ""},
        {"/dev/null", "", ""},
        {"/dev/full", "/dev/full No space left on device", ""},
        {root + "/loop.a", root + "/loop.a Too many levels of symbolic links", ""},
        {root + "/folder", root + "/folder Is a directory", ""},
        {root + "/sock", root + "/sock Is a socket", ""},
        {root + "/ro/x.hex", root_user ? "" : root + "/ro/x.hex Permission denied",
         root_user ? root + "/ro/x.hex" : ""},
    };
    fs::permissions(root + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string fromFifo;
        std::thread reader;
        if (c.path == root + "/fifo")
            reader = std::thread([&] {
                int fd = ::open(c.path.c_str(), O_RDONLY);
                char buf[256];
                for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) fromFifo.append(buf, size_t(n));
                ::close(fd);
            });
        std::string err;
        const bool ok = kor::writeFileAtomic(c.path, "new text\n", &err);
        if (reader.joinable()) reader.join();
        EXPECT_EQ(ok, c.error.empty()) << err;
        EXPECT_EQ(err, c.error);
        if (!c.readBack.empty()) EXPECT_EQ(read(c.readBack), "new text\n");
        if (c.path == root + "/fifo") EXPECT_EQ(fromFifo, "new text\n");
    }
    // Links stay links, nodes stay what they were, and nothing is left behind.
    EXPECT_TRUE(fs::is_symlink(root + "/link.hex"));
    EXPECT_TRUE(fs::is_symlink(root + "/dangling.hex"));
    EXPECT_TRUE(fs::is_fifo(root + "/fifo"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    EXPECT_TRUE(fs::is_socket(root + "/sock"));
    EXPECT_TRUE(fs::is_empty(root + "/folder"));
    fs::permissions(root + "/ro", fs::perms::owner_all);
    for (const std::string& name : entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    ::close(sock);
}

// A descriptor the process has open (a redirected standard output) is written
// where it stands, in order with the process's own writes, never replaced.
TEST_F(Output, OpenDescriptorsAreWrittenInPlace) {
    const std::string file = root + "/redirected.txt";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    struct stat before;
    ASSERT_EQ(::fstat(fd, &before), 0);
    ASSERT_EQ(::write(fd, "A", 1), 1);
    std::string err;
    for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        ASSERT_TRUE(kor::writeFileAtomic(name, "B", &err)) << name << ": " << err;
        ASSERT_EQ(::write(fd, "C", 1), 1);
    }
    ::close(fd);
    EXPECT_EQ(read(file), "ABCBC");
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// Appending follows the same rules: a device is written in place, a socket refused.
TEST_F(Output, AppendByKind) {
    const int sock = bindSocket(root + "/sock");
    kor::OutputFile f;
    EXPECT_FALSE(f.openAppend(root + "/sock"));
    EXPECT_EQ(f.error(), root + "/sock Is a socket");
    ASSERT_TRUE(f.openAppend("/dev/null"));
    f.write("x");
    EXPECT_TRUE(f.commit());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    fs::create_symlink(root + "/made.log", root + "/dangling.log");
    ASSERT_TRUE(f.openAppend(root + "/dangling.log"));
    f.write("x");
    f.discard();  // the file it created is removed, the link kept
    EXPECT_FALSE(fs::exists(root + "/made.log"));
    EXPECT_TRUE(fs::is_symlink(root + "/dangling.log"));
    ::close(sock);
}

} // namespace
