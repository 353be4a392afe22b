// The simulator's end of the socket bus and what it does with the path it is given: it
// replaces only a socket nobody serves and removes only the socket it made.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/socket_bus.h"

namespace dorn {
namespace {

// Puts each path under the test temp directory with the process id, so separate runs of the test
// do not share a path.
std::string scratch(const char* name) {
  return ::testing::TempDir() + "sockbus-" + std::to_string(getpid()) + "-" + name;
}

// lstat does not follow links, so the symlink case counts as "not a socket" even though its target
// exists.
bool isSocket(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Reads the first line only, without its newline; a file written as "notes\n" yields "notes".
std::string content(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// A socket file whose listener is gone, as a simulator that was killed leaves it.
void staleSocket(const std::string& path) {
  // The memcpy copies the terminating NUL, so the path plus one byte must fit in sun_path.
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding creates the socket file; closing without unlinking leaves a file that no one listens
  // on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST(SocketBusServer, KeepsWhatIsNotItsOwn) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* refusal;  // nullptr: listens
  } cases[] = {
      {"file", [](const std::string& p) { std::ofstream(p) << "notes\n"; }, "is not a socket"},
      {"dir", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, "is not a socket"},
      {"link",
       [](const std::string& p) {
         std::ofstream(p + ".target") << "notes\n";
         // ASSERT here leaves only the lambda, so the loop still calls listen on a failed setup.
         ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
       },
       "is not a socket"},
      {"stale", [](const std::string& p) { staleSocket(p); }, nullptr},
      {"free", [](const std::string&) {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch(c.name);
    c.make(path);
    std::string error;
    {
      SocketBusServer server;
      const bool ok = server.listen(path, error);
      if (c.refusal) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      } else {
        ASSERT_TRUE(ok) << error;
        EXPECT_TRUE(isSocket(path));
      }
    }
    if (c.refusal) {
      EXPECT_FALSE(isSocket(path));
      // A directory has no line to read, so only the file and link cases check that their text
      // survived.
      if (std::string(c.name) != "dir") EXPECT_EQ(content(path), "notes");
    } else {
      EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the server's own socket is removed";
    }
    ::unlink((path + ".target").c_str());
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
  }
}

TEST(SocketBusServer, ASecondServerLeavesTheLiveOneServing) {
  const std::string path = scratch("live");
  SocketBusServer first;
  std::string error;
  ASSERT_TRUE(first.listen(path, error)) << error;
  {
    SocketBusServer second;
    // The refusal reuses `error`, which the first listen left as it was.
    EXPECT_FALSE(second.listen(path, error));
    EXPECT_NE(error.find("already listens"), std::string::npos) << error;
  }
  first.service(0);  // takes the probe's connection
  EXPECT_TRUE(isSocket(path));
  // Servicing runs on its own thread so the provider's blocking query below gets answers.
  std::thread serve([&] { for (int i = 0; i < 20; ++i) first.service(10); });
  EXPECT_EQ(SocketBusProvider(path).devices(), std::vector<std::string>{"dorn-1"});
  serve.join();
}

TEST(SocketBusServer, LeavesAPathTakenOverWhileItRan) {
  const std::string path = scratch("taken");
  std::string error;
  {
    SocketBusServer server;
    ASSERT_TRUE(server.listen(path, error)) << error;
    ::unlink(path.c_str());
    // A regular file now holds the path, and the server's destructor must leave it in place.
    std::ofstream(path) << "notes\n";
  }
  EXPECT_EQ(content(path), "notes");
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace dorn
