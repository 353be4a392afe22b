/*
 * Starts an outside program with posix_spawn and reads its standard output and error, joined on
 * one pipe, until end of file. It then waits for the program and records whether it exited with a
 * code or ended on a signal. IsRunnable checks a path for a regular file the user may execute.
 */
#include "ide/programming/rom/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The child is started with this process's environment.
extern char** environ;

namespace tarvik {

bool IsRunnable(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

ProgramRun SpawnRunner::run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir) {
  ProgramRun r;
  int fds[2];
  // Close-on-exec keeps the read end out of the child; the dup2 actions give the child plain
  // descriptors 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns its error number directly rather than through errno.
    r.error = program + ": " + std::strerror(rc);
    return r;
  }
  r.started = true;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) r.output.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(fds[0]);
  int status = 0;
  // Retried after signal interruptions so the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal keeps exitCode at -1 and is marked crashed, so ok() fails.
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else {
    r.crashed = true;
    r.error = program + " ended on signal " + std::to_string(WTERMSIG(status));
  }
  return r;
}

}  // namespace tarvik
