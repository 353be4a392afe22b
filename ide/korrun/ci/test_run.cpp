#include "ide/korrun/ci/test_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// ---------------------------------------------------------------- children

namespace {

struct Child {
  std::size_t index = 0;
  pid_t pid = -1;
  int fd = -1;  // read end of the pipe that has its standard output and error
  Clock::time_point start;
  bool killed = false;
};

bool spawnChild(const TestRun& run, std::size_t index, Child* child, std::string* error) {
  std::vector<std::string> args = run.childArgs(run.scripts[index]);
  args.insert(args.begin(), run.program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    *error = "cannot start " + run.program + ": " + std::strerror(rc);
    return false;
  }
  child->index = index;
  child->pid = pid;
  child->fd = pipeFds[0];
  child->start = Clock::now();
  return true;
}

int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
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

void runChildren(const TestRun& run, std::vector<CaseResult>& results, InOrderPrinter& printer) {
  std::vector<Child> running;
  std::size_t next = 0;
  const auto finish = [&](Child& c, int status) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    CaseResult& r = results[c.index];
    r.seconds = secondsSince(c.start);
    r.status = c.killed ? -1 : status;
    if (c.killed)
      r.output += "korrun: killed after " + fixed(run.caseLimitSeconds, 0) + " s without an end\n";
    printer.finished(c.index);
  };
  while (next < run.scripts.size() || !running.empty()) {
    while (next < run.scripts.size() && running.size() < static_cast<std::size_t>(run.jobs)) {
      Child c;
      std::string error;
      if (!spawnChild(run, next, &c, &error)) {
        results[next].status = -1;
        results[next].output = "korrun: " + error + "\n";
        printer.finished(next++);
        continue;
      }
      ++next;
      running.push_back(c);
    }
    if (running.empty()) continue;
    std::vector<pollfd> fds;
    for (const Child& c : running) fds.push_back(pollfd{c.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < running.size(); ++i) {
      Child& c = running[i];
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[8192];
        const ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n > 0) results[c.index].output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          // The output ended: the child is ending.
          int ws = 0;
          ::waitpid(c.pid, &ws, 0);
          finish(c, exitStatus(ws));
          c.pid = -1;
        }
      }
      if (c.pid > 0 && !c.killed && secondsSince(c.start) > run.caseLimitSeconds) {
        ::kill(c.pid, SIGKILL);
        c.killed = true;
      }
    }
    running.erase(std::remove_if(running.begin(), running.end(), [](const Child& c) { return c.pid < 0; }),
                  running.end());
  }
}

}  // namespace

std::vector<CaseResult> RunTests(const TestRun& run, std::ostream& out) {
  std::vector<CaseResult> results(run.scripts.size());
  for (std::size_t i = 0; i < run.scripts.size(); ++i) results[i].script = run.scripts[i];
  InOrderPrinter printer(results, out);
  if (run.jobs > 1) runChildren(run, results, printer);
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
  // A name shared by two scripts of different folders becomes the path.
  std::vector<std::string> names;
  for (const CaseResult& r : results) names.push_back(caseName(r.script));
  for (std::size_t i = 0; i < results.size(); ++i)
    if (std::count(names.begin(), names.end(), caseName(results[i].script)) > 1) names[i] = results[i].script;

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
