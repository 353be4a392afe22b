#include "ide/korrun/ci/test_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "ide/korrun/korrun.h"

extern char** environ;

namespace tarvik {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

std::string fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- results

CaseVerdict CaseResult::verdict() const {
  switch (status) {
    case kKorrunOk: return CaseVerdict::Passed;
    case kKorrunExpectationFailed: return CaseVerdict::Failed;
    case kKorrunSkipped: return CaseVerdict::Skipped;
    default: return CaseVerdict::Error;
  }
}

std::vector<std::string> CaseResult::failLines() const { return linesStartingWith(output, "fail: "); }

std::string CaseResult::skipReason() const {
  const auto lines = linesStartingWith(output, "skipped: ");
  return lines.empty() ? std::string() : lines.back().substr(9);
}

std::string CaseResult::errorText() const {
  if (status == kKorrunTimeout) return "timeout";
  const auto lines = linesStartingWith(output, "korrun: ");
  if (!lines.empty()) return lines.back().substr(8);
  if (status < 0) return "the case could not be run";
  return "the session failed (exit status " + std::to_string(status) + ")";
}

bool CollectTestScripts(const std::vector<std::string>& words, std::vector<std::string>* scripts,
                        std::string* error) {
  namespace fs = std::filesystem;
  for (const std::string& w : words) {
    std::error_code ec;
    if (fs::is_directory(w, ec)) {
      std::vector<std::string> found;
      for (const auto& e : fs::directory_iterator(w, ec))
        if (e.path().extension() == ".krs" && !e.is_directory(ec)) found.push_back(e.path().string());
      if (ec) {
        *error = "cannot read the folder " + w + ": " + ec.message();
        return false;
      }
      if (found.empty()) {
        *error = "no *.krs scripts in " + w;
        return false;
      }
      std::sort(found.begin(), found.end());
      scripts->insert(scripts->end(), found.begin(), found.end());
    } else if (fs::exists(w, ec)) {
      scripts->push_back(w);
    } else {
      *error = "no script or folder " + w;
      return false;
    }
  }
  if (scripts->empty()) {
    *error = "--test needs scripts or folders of *.krs scripts";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- workers

namespace {

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads "<decimal>" up to the line end from a blocking fd; false at its end.
bool readLength(int fd, std::size_t* length) {
  std::string digits;
  for (char c;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') break;
    if (c < '0' || c > '9' || digits.size() > 9) return false;
    digits += c;
  }
  if (digits.empty()) return false;
  *length = static_cast<std::size_t>(std::stoul(digits));
  return true;
}

bool readExactly(int fd, std::size_t length, std::string* out) {
  out->assign(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, out->data() + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int ServeTestCases(int inFd, int resultFd, const CaseRunner& runCase) {
  std::signal(SIGPIPE, SIG_IGN);  // a parent gone is a failed write, not a signal
  for (;;) {
    std::size_t length = 0;
    std::string script;
    if (!readLength(inFd, &length)) return 0;  // no more cases
    if (length > 65536 || !readExactly(inFd, length, &script)) return 1;
    std::ostringstream caseOut;
    const int status = runCase(script, caseOut);
    const std::string output = caseOut.str();
    if (!writeAll(resultFd, std::to_string(status) + " " + std::to_string(output.size()) + "\n" + output))
      return 1;
  }
}

namespace {

// A korrun worker process: cases go in on its standard input, results come
// back on its fd 3, and what it prints besides (standard output and error)
// on a third pipe, added to the case it is running.
struct Worker {
  pid_t pid = -1;
  int caseFd = -1;    // write end: the cases
  int resultFd = -1;  // read end: the results
  int outputFd = -1;  // read end: its standard output and error
  std::string results;  // result bytes read, not yet a whole answer
  bool busy = false;
  std::size_t index = 0;  // the case it runs
  Clock::time_point start;
  bool killed = false;

  void closeAll() {
    for (int* fd : {&caseFd, &resultFd, &outputFd})
      if (*fd >= 0) ::close(*fd), *fd = -1;
  }
};

bool spawnWorker(const TestRun& run, Worker* w, std::string* error) {
  std::vector<std::string> args = run.workerArgs;
  args.insert(args.begin(), run.program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int cases[2], results[2], output[2];
  if (::pipe2(cases, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (::pipe2(results, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    ::close(cases[0]), ::close(cases[1]);
    return false;
  }
  if (::pipe2(output, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    for (int fd : {cases[0], cases[1], results[0], results[1]}) ::close(fd);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, cases[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, results[1], 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : {cases[0], results[1], output[1]}) ::close(fd);
  if (rc != 0) {
    for (int fd : {cases[1], results[0], output[0]}) ::close(fd);
    *error = "cannot start " + run.program + ": " + std::strerror(rc);
    return false;
  }
  *w = Worker{};
  w->pid = pid;
  w->caseFd = cases[1];
  w->resultFd = results[0];
  w->outputFd = output[0];
  return true;
}

int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
}

// A whole answer at the front of w.results: its status and output.
bool takeAnswer(Worker& w, int* status, std::string* output) {
  const std::size_t eol = w.results.find('\n');
  if (eol == std::string::npos) return false;
  int st = 0;
  unsigned long long length = 0;
  if (std::sscanf(w.results.c_str(), "%d %llu", &st, &length) != 2) return false;
  if (w.results.size() - eol - 1 < length) return false;
  *status = st;
  *output = w.results.substr(eol + 1, static_cast<std::size_t>(length));
  w.results.erase(0, eol + 1 + static_cast<std::size_t>(length));
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the run

namespace {

void printCase(std::ostream& out, const CaseResult& r) {
  out << "case: " << r.script << ": ";
  switch (r.verdict()) {
    case CaseVerdict::Passed: out << "passed"; break;
    case CaseVerdict::Failed: out << "failed"; break;
    case CaseVerdict::Skipped: out << "skipped: " << r.skipReason(); break;
    case CaseVerdict::Error: out << "error: " << r.errorText(); break;
  }
  out << " (" << fixed(r.seconds, 2) << " s)\n";
  if (r.verdict() == CaseVerdict::Failed || r.verdict() == CaseVerdict::Error) {
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) out << "  " << line << "\n";
  }
  out.flush();
}

// Prints the finished cases that follow the ones printed, in script order.
class InOrderPrinter {
 public:
  InOrderPrinter(const std::vector<CaseResult>& results, std::ostream& out) : results_(results), out_(out) {}
  void finished(std::size_t index) {
    done_.resize(results_.size());
    done_[index] = true;
    while (next_ < results_.size() && done_[next_]) printCase(out_, results_[next_++]);
  }

 private:
  const std::vector<CaseResult>& results_;
  std::ostream& out_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
};

void runInProcess(const TestRun& run, std::vector<CaseResult>& results, InOrderPrinter& printer) {
  for (std::size_t i = 0; i < run.scripts.size(); ++i) {
    const Clock::time_point start = Clock::now();
    std::ostringstream caseOut;
    results[i].status = run.runCase(run.scripts[i], caseOut);
    results[i].output = caseOut.str();
    results[i].seconds = secondsSince(start);
    printer.finished(i);
  }
}

// The workers of a parallel run and the cases they take, one at a time each.
class WorkerPool {
 public:
  WorkerPool(const TestRun& run, std::size_t count, std::vector<CaseResult>& results,
             InOrderPrinter& printer)
      : run_(run), results_(results), printer_(printer), workers_(count), left_(run.scripts.size()) {}

  void runAll() {
    while (left_ > 0) {
      handOut();
      if (!pollOnce()) break;
      killOverdue();
    }
    // No more cases: the end of their input ends the workers.
    for (Worker& w : workers_)
      if (w.pid > 0) {
        w.busy = false;
        retire(w);
      }
  }

 private:
  void failCase(std::size_t index, const std::string& why) {
    results_[index].status = -1;
    results_[index].output += "korrun: " + why + "\n";
    printer_.finished(index);
    --left_;
  }

  // Every idle worker (started when needed) takes the next case.
  void handOut() {
    for (Worker& w : workers_) {
      if (w.busy || next_ >= run_.scripts.size()) continue;
      if (w.pid < 0) {
        std::string error;
        if (!spawnWorker(run_, &w, &error)) {
          failCase(next_++, error);
          continue;
        }
      }
      const std::string& script = run_.scripts[next_];
      w.busy = true;
      w.killed = false;
      w.index = next_++;
      w.start = Clock::now();
      if (!writeAll(w.caseFd, std::to_string(script.size()) + "\n" + script)) retire(w);
    }
  }

  // Reads what the workers wrote within 200 ms; false when polling failed.
  bool pollOnce() {
    std::vector<pollfd> fds;
    std::vector<std::pair<Worker*, bool>> owners;  // the worker, and whether the fd is its results
    for (Worker& w : workers_) {
      if (w.pid < 0) continue;
      fds.push_back(pollfd{w.resultFd, POLLIN, 0});
      owners.emplace_back(&w, true);
      if (w.outputFd >= 0) {
        fds.push_back(pollfd{w.outputFd, POLLIN, 0});
        owners.emplace_back(&w, false);
      }
    }
    if (fds.empty()) return true;
    const int ready = ::poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Worker& w = *owners[i].first;
      if (w.pid < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      read(w, owners[i].second);
    }
    return true;
  }

  void read(Worker& w, bool resultsPipe) {
    char buf[8192];
    const int fd = resultsPipe ? w.resultFd : w.outputFd;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (!resultsPipe) {
      // Printed outside the case's own output: it belongs to the case running.
      if (n > 0 && w.busy) results_[w.index].output.append(buf, static_cast<std::size_t>(n));
      if (n <= 0) ::close(w.outputFd), w.outputFd = -1;
      return;
    }
    if (n <= 0) {
      retire(w);
      return;
    }
    w.results.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    std::string output;
    while (w.busy && takeAnswer(w, &status, &output)) {
      CaseResult& r = results_[w.index];
      r.seconds = secondsSince(w.start);
      r.status = status;
      r.output.insert(0, output);  // its own lines first, stray ones after
      w.busy = false;
      printer_.finished(w.index);
      --left_;
    }
  }

  // A case past its limit is killed with its worker, and ends now: what the
  // worker may have started must not keep its pipes (and this run) open.
  void killOverdue() {
    for (Worker& w : workers_)
      if (w.pid > 0 && w.busy && secondsSince(w.start) > run_.caseLimitSeconds) {
        ::kill(w.pid, SIGKILL);
        w.killed = true;
        retire(w);
      }
  }

  // A worker that ended: the case it ran ends with its exit status (or as
  // killed), and a new worker takes its place while cases are left.
  void retire(Worker& w) {
    for (int* fd : {&w.caseFd, &w.resultFd})
      if (*fd >= 0) ::close(*fd), *fd = -1;
    int ws = 0;
    if (w.pid > 0) ::waitpid(w.pid, &ws, 0);
    w.pid = -1;
    // What it printed last (a sanitizer's report, an abort's message) goes with its case.
    if (w.outputFd >= 0) {
      ::fcntl(w.outputFd, F_SETFL, O_NONBLOCK);
      char buf[8192];
      for (ssize_t n; (n = ::read(w.outputFd, buf, sizeof buf)) > 0;)
        if (w.busy) results_[w.index].output.append(buf, static_cast<std::size_t>(n));
    }
    w.closeAll();
    if (!w.busy) return;
    CaseResult& r = results_[w.index];
    r.seconds = secondsSince(w.start);
    if (w.killed) {
      r.status = -1;
      r.output += "korrun: killed after " + fixed(run_.caseLimitSeconds, 0) + " s without an end\n";
    } else {
      r.status = exitStatus(ws);
      if (r.status == 0) r.status = -1;  // ended without an answer
      r.output += "korrun: the case's korrun process ended without an answer (exit status " +
                  std::to_string(exitStatus(ws)) + ")\n";
    }
    w.busy = false;
    printer_.finished(w.index);
    --left_;
  }

  const TestRun& run_;
  std::vector<CaseResult>& results_;
  InOrderPrinter& printer_;
  std::vector<Worker> workers_;
  std::size_t next_ = 0, left_;
};

void runWorkers(const TestRun& run, std::size_t count, std::vector<CaseResult>& results,
                InOrderPrinter& printer) {
  // A worker that died is a failed write to its pipe, not the end of this process.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  WorkerPool(run, count, results, printer).runAll();
  ::sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace

std::vector<CaseResult> RunTests(const TestRun& run, std::ostream& out) {
  std::vector<CaseResult> results(run.scripts.size());
  for (std::size_t i = 0; i < run.scripts.size(); ++i) results[i].script = run.scripts[i];
  InOrderPrinter printer(results, out);
  // A single case gains nothing from a worker: it runs here.
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(run.jobs, 1)), run.scripts.size());
  if (workers > 1) runWorkers(run, workers, results, printer);
  else runInProcess(run, results, printer);
  int passed = 0, failed = 0, skipped = 0;
  for (const CaseResult& r : results) {
    if (r.verdict() == CaseVerdict::Passed) ++passed;
    else if (r.verdict() == CaseVerdict::Skipped) ++skipped;
    else ++failed;
  }
  out << passed << " passed, " << failed << " failed";
  if (skipped) out << ", " << skipped << " skipped";
  out << "\n";
  out.flush();
  return results;
}

// ---------------------------------------------------------------- JUnit XML

namespace {

// Text for an attribute or element: the five markup characters escaped, what
// XML 1.0 cannot hold (control characters, broken UTF-8 such as Latin-1
// comments in an old source) replaced by U+FFFD.
std::string xmlText(const std::string& s) {
  std::string o;
  const auto bad = [&o] { o += "\xEF\xBF\xBD"; };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\t':
        case '\n': o += static_cast<char>(c); break;
        case '\r': o += "&#13;"; break;
        default:
          if (c < 0x20 || c == 0x7F) bad();
          else o += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0) &&                   // overlong, surrogates
           !(c == 0xEF && c1 == 0xBF && static_cast<unsigned char>(s[i + 2]) >= 0xBE);  // U+FFFE, U+FFFF
    }
    if (ok && len == 4) {
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (!ok) {
      bad();
      ++i;
      continue;
    }
    o.append(s, i, len);
    i += len;
  }
  return o;
}

std::string caseName(const std::string& script) {
  return std::filesystem::path(script).stem().string();
}

}  // namespace

std::string JunitXml(const std::string& suite, const std::vector<CaseResult>& results,
                     const std::string& timestamp, double seconds) {
  int failures = 0, errors = 0, skipped = 0;
  for (const CaseResult& r : results) {
    failures += r.verdict() == CaseVerdict::Failed;
    errors += r.verdict() == CaseVerdict::Error;
    skipped += r.verdict() == CaseVerdict::Skipped;
  }
  // A stem shared by scripts of different folders: every one of them is
  // named by its path (counted on the stems, not on names already replaced).
  std::vector<std::string> stems, names;
  for (const CaseResult& r : results) stems.push_back(caseName(r.script));
  for (std::size_t i = 0; i < results.size(); ++i)
    names.push_back(std::count(stems.begin(), stems.end(), stems[i]) > 1 ? results[i].script : stems[i]);

  const std::string s = xmlText(suite);
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x << "<testsuites name=\"" << s << "\" tests=\"" << results.size() << "\" failures=\"" << failures
    << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\"" << fixed(seconds, 3) << "\">\n";
  x << "  <testsuite name=\"" << s << "\" tests=\"" << results.size() << "\" failures=\"" << failures
    << "\" errors=\"" << errors << "\" skipped=\"" << skipped << "\" time=\"" << fixed(seconds, 3)
    << "\" timestamp=\"" << timestamp << "\">\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CaseResult& r = results[i];
    x << "    <testcase classname=\"" << s << "\" name=\"" << xmlText(names[i]) << "\" file=\""
      << xmlText(r.script) << "\" time=\"" << fixed(r.seconds, 3) << "\"";
    const std::string output = xmlText(r.output);
    switch (r.verdict()) {
      case CaseVerdict::Passed:
        x << ">\n      <system-out>" << output << "</system-out>\n";
        break;
      case CaseVerdict::Skipped:
        x << ">\n      <skipped message=\"" << xmlText(r.skipReason()) << "\"/>\n      <system-out>" << output
          << "</system-out>\n";
        break;
      case CaseVerdict::Failed: {
        // Each failure carries the case's output, as CI servers show a failure alone.
        x << ">\n";
        std::vector<std::string> lines = r.failLines();
        if (lines.empty()) lines.push_back("an expectation failed");
        for (const std::string& line : lines)
          x << "      <failure type=\"expectation\" message=\"" << xmlText(line) << "\">" << output
            << "</failure>\n";
        break;
      }
      case CaseVerdict::Error:
        x << ">\n      <error type=\"" << (r.status == kKorrunTimeout ? "timeout" : "session") << "\" message=\""
          << xmlText(r.errorText()) << "\">" << output << "</error>\n";
        break;
    }
    x << "    </testcase>\n";
  }
  x << "  </testsuite>\n</testsuites>\n";
  return x.str();
}

std::string JunitTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &local);
  return b;
}

}  // namespace tarvik
