// korrun: a scripted run on an emulator (the simulated one by default) —
// open the link, start up like a debug session, then run to an address or
// label or step, and print what was asked. Re-entrant; main() is a thin shell.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarvik {

// Exit codes.
inline constexpr int kKorrunOk = 0;       // stopped where it was asked to
inline constexpr int kKorrunFailed = 1;   // a failure (message printed)
inline constexpr int kKorrunTimeout = 2;  // the run did not stop in time

// args: the words after the program name.
int RunKorrun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kKorrunUsage;

}  // namespace tarvik
