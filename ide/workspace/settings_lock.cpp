#include "ide/workspace/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ide/workspace/paths.h"

namespace tarvik {

SettingsFileLock::SettingsFileLock(const std::string& settingsFile, int timeoutMs) {
  if (settingsFile.empty()) {
    error_ = "no settings file";
    return;
  }
  const std::string path = settingsFile + ".lock";
  const std::string dir = DirName(settingsFile);
  if (!dir.empty() && !MakeDirs(dir)) {
    error_ = "cannot create " + dir;
    return;
  }
  // Never follow a link planted in the lock's place, never open a device or a pipe.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    error_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = path + " is not a regular file";
    return;
  }
  // Polled rather than blocking: a program that hangs holding the lock costs
  // the other one a few seconds, never its user interface.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = "cannot lock " + path + ": " + std::strerror(errno);
      ::close(fd);
      return;
    }
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) {
      error_ = "cannot lock " + path + ": another program holds it";
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fd_ = fd;
}

SettingsFileLock::~SettingsFileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tarvik
