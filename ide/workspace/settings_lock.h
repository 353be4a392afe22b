// An exclusive lock beside a settings or state file ("<file>.lock"), held for
// one read-modify-write of the file, so that two running programs never
// interleave theirs and neither loses what the other just wrote. The file is
// replaced whole by each write, so the lock is a file of its own.
#pragma once

#include <string>

namespace tarvik {

class SettingsFileLock {
 public:
  // Waits up to `timeoutMs` for the lock (a negative value: as long as it
  // takes); the file's directory is created when missing. A lock path that
  // exists and is not a regular file is refused.
  explicit SettingsFileLock(const std::string& settingsFile, int timeoutMs = 5000);
  ~SettingsFileLock();
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

  bool locked() const { return fd_ >= 0; }
  // Why the lock was not taken ("" when it was).
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace tarvik
