// Crash recovery of unsaved editor text: each modified window's text is kept
// in a file of its own under the user's state folder, so that an IDE that is
// killed loses at most the typing since the last write. At the next start the
// files left by IDEs that are gone are offered back, never put silently over
// a file that changed on disk meanwhile.
//
// A recovery file is a short header followed by the text's bytes:
//   tarvik-recovery 1
//   path=/home/u/demo/main.src      (or NONAME1.SRC)
//   project=/home/u/demo/demo.prj   (empty for none)
//   written=<ns since the epoch>
//   disktime=<ns, the loaded file's modification time; 0 for none>
//   pid=<owner process>
//   instance=<owner store's id>
//   size=<text bytes>
//   check=<FNV-1a 64 of the text, hex>
//   <blank line>
//   <text>
// '%', CR and LF in the values are written %25, %0D, %0A. A file whose header
// or size does not check out is skipped, never offered.
//
// Whether the IDE that wrote a file still runs is told by a lock: each store
// holds an flock on "<pid>-<instance>.lock" in the folder while it has written
// anything, so a killed IDE's lock is free at once and a reused pid is no
// hindrance.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ide/prompts/prompts.h"

namespace tarvik::editor {

// The answer to "Recover unsaved changes of FILE from TIME?".
enum class RecoveryChoice { Recover, Decline };

// One recovery file: the unsaved text of one editor window.
struct RecoveryEntry {
  std::string recoveryPath;         // the file under the recovery folder
  std::string originalPath;         // full path of the edited file, or "NONAME1.SRC" for a new window
  std::string projectPath;          // the project open when it was written ("" for none)
  std::int64_t writtenAt = 0;       // time of the write, ns since the epoch
  std::int64_t diskTimeAtLoad = 0;  // the original file's modification time the window had loaded/saved (0: none)
  int ownerPid = 0;                 // the IDE that wrote it
  std::string ownerInstance;        // the writing store's id (with the pid, names its lock)
  std::string text;                 // the text, exactly as bytes
};

// The folder used when none is given: $XDG_STATE_HOME/tarvik/recovery, else
// ~/.local/state/tarvik/recovery.
std::string DefaultRecoveryDir();

class RecoveryStore {
 public:
  // dir empty: DefaultRecoveryDir().
  explicit RecoveryStore(std::string dir = {});
  // Writes as process `ownerPid` instead of this one (tests stand in for
  // other IDEs with it).
  RecoveryStore(std::string dir, int ownerPid);
  ~RecoveryStore();
  RecoveryStore(const RecoveryStore&) = delete;
  RecoveryStore& operator=(const RecoveryStore&) = delete;

  const std::string& dir() const { return dir_; }
  int ownerPid() const { return pid_; }
  const std::string& instance() const { return instance_; }

  // Writes (atomically: temporary file + rename; the folder created 0700) the
  // text of one window, keyed by its original path (a NONAME window by its
  // name). The file name is "<pid>-<instance>-<hash of the path>.rec", so two
  // IDEs or two projects never collide. Writing the same text, project and
  // disk time again does nothing. false + *error on failure (the caller
  // reports it once).
  bool write(const std::string& originalPath, const std::string& projectPath, std::int64_t diskTimeAtLoad,
             std::string_view text, std::string* error = nullptr);
  // Removes this store's recovery file of that window (saved or discarded).
  void remove(const std::string& originalPath);
  // The file write() uses for that window.
  std::string pathFor(const std::string& originalPath) const;

  // Recovery files left by IDEs that no longer run (a running owner's files
  // are skipped, and so are ours): those of `projectPath` (compared without
  // regard to case, either slash) and, with includeOrphans, NONAME windows,
  // files of no project and files of a project file that no longer exists.
  // Sorted by original path, the newest write of a path first. Damaged files
  // are skipped. Stale locks and temporary files of gone IDEs are cleared.
  std::vector<RecoveryEntry> pending(const std::string& projectPath, bool includeOrphans) const;
  // Drops a pending entry (declined, or taken over: the caller then writes its own).
  void discard(const RecoveryEntry& e) const;

 private:
  bool lock(std::string* error);
  bool ownerRunning(int pid, const std::string& instance) const;
  std::string lockPath(int pid, const std::string& instance) const;

  std::string dir_;
  int pid_ = 0;
  std::string instance_;
  int lockFd_ = -1;
  // What was last written per file name, to skip unchanged writes.
  std::map<std::string, std::uint64_t> written_;
};

// Reads one recovery file; false when it is damaged, truncated or not one.
bool ReadRecoveryFile(const std::string& path, RecoveryEntry* e);
// The header and text as write() stores them (the parser's counterpart).
std::string FormatRecoveryFile(const RecoveryEntry& e);
bool ParseRecoveryFile(std::string_view bytes, RecoveryEntry* e);

// Whether the file on disk changed after the recovery text was taken from it
// (its time differs from diskTimeAtLoad, or a file appeared where there was
// none): the offer must then say so, and the text never goes over it without
// the user's choice. A NONAME window or a vanished file has nothing to clash with.
bool DiskNewerThanRecovery(const RecoveryEntry& e);
// "Recover unsaved changes of FILE from TIME?" (TIME local, "YYYY-MM-DD
// HH:MM:SS"), followed, when the disk file is newer, by a line saying so.
std::string RecoveryQuestion(const RecoveryEntry& e);
// Asks the question in a "Recovery" box with Yes, No and "Show differences";
// the last calls showDifferences and asks again.
RecoveryChoice AskRecovery(Prompts& prompts, const RecoveryEntry& e, const std::function<void()>& showDifferences);
// A line diff for "Show differences": "--- disk", "+++ recovered", then @@
// hunks with 3 lines of context, from the disk text to the recovered text.
// CR-LF and LF are the same line end (texts differing only there say so). ""
// when the texts are equal. Too many changes give one line saying the whole
// file differs rather than a long wait.
std::string TextDiff(std::string_view diskText, std::string_view recoveredText);

}  // namespace tarvik::editor
