// Benchmark support: `korsim --pty` started as a child process, serving a
// pseudo-terminal whose name it prints on its first line of output.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Korsim {
  pid_t pid = -1;
  std::string slave;  // the pseudo-terminal to open; empty when korsim did not start
};

// Starts `program --pty --baud <baud>` (with --pace: at the speed of a real
// line; `extra` arguments after those) and reads the name of its pseudo-terminal.
inline Korsim startKorsim(const std::string& program, bool paced, int baud = 115200,
                          const std::vector<std::string>& extra = {}) {
  Korsim k;
  int out[2];
  if (pipe(out) != 0) return k;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {program, "--pty", "--baud", std::to_string(baud)};
  if (paced) args.push_back("--pace");
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&k.pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) k.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  char c;
  while (k.pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') k.slave += c;
  close(out[0]);
  return k;
}

inline void stopKorsim(Korsim& k) {
  if (k.pid <= 0) return;
  kill(k.pid, SIGTERM);
  waitpid(k.pid, nullptr, 0);
  k.pid = -1;
}

}  // namespace bench
