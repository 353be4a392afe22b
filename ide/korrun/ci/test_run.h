// korrun --test: scripts as test cases, each on a fresh session, their
// results on standard output and, with --junit, in the XML that CI servers
// read. The session itself is korrun's business: a case is run by a
// callback, in this process or (--jobs) in korrun worker processes that
// each take case after case, so a process start is paid once per worker.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvik {

enum class CaseVerdict { Passed, Failed, Error, Skipped };

struct CaseResult {
  std::string script;  // as given, or found in a folder
  int status = 0;      // korrun's exit status of the case
  double seconds = 0;
  std::string output;  // what the case printed, standard output and error together

  CaseVerdict verdict() const;
  // The "fail: ..." lines of the expectations that failed.
  std::vector<std::string> failLines() const;
  // The reason skip-test gave.
  std::string skipReason() const;
  // Why a case ended in error: its last "korrun: " line, or its status.
  std::string errorText() const;
};

// The scripts the words name: a file itself, a folder its "*.krs" files in
// name order. False with *error when a word names neither or a folder holds
// no script.
bool CollectTestScripts(const std::vector<std::string>& words, std::vector<std::string>* scripts,
                        std::string* error);

// Runs one case on a fresh session and returns korrun's exit status; the
// case prints to `out`.
using CaseRunner = std::function<int(const std::string& script, std::ostream& out)>;

struct TestRun {
  std::vector<std::string> scripts;
  std::string suite;  // the project's name: the suite and the class of every case
  int jobs = 1;
  // In this process: one job, or no more than one case.
  CaseRunner runCase;
  // jobs > 1: the korrun program and the arguments of a worker, a korrun
  // process that takes case after case (ServeTestCases).
  std::string program;
  std::vector<std::string> workerArgs;
  double caseLimitSeconds = 600;  // a case running longer is killed with its worker (an error)
};

// The worker's side of --jobs: reads cases from inFd ("<bytes>\n<script>"),
// runs each with runCase and answers on resultFd ("<status> <bytes>\n" and
// the case's output), until inFd ends. Returns 0, or 1 when a pipe failed.
int ServeTestCases(int inFd, int resultFd, const CaseRunner& runCase);

// Runs the cases, prints a line per case (its output too when it did not
// pass) in script order, then "N passed, N failed[, N skipped]". Returns the
// results in script order.
std::vector<CaseResult> RunTests(const TestRun& run, std::ostream& out);

// The JUnit XML of one run: a testsuite, a testcase per script, a failure per
// failed expectation, an error for a failed session or a timeout, skipped.
std::string JunitXml(const std::string& suite, const std::vector<CaseResult>& results,
                     const std::string& timestamp, double seconds);

// The local time as the XML's timestamp wants it: 2026-12-14T09:30:00.
std::string JunitTimestamp();

}  // namespace tarvik
