#include "ide/signals/vcd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "tools/common/output.h"

namespace tarvik::signals {
namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the bytes go: a stream or a file descriptor. Called once per full buffer.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool put(const char* data, std::size_t size) = 0;
};

class StreamSink final : public Sink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  bool put(const char* data, std::size_t size) override {
    out_.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(out_);
  }

 private:
  std::ostream& out_;
};

// The checked output of the tools: a temporary file renamed over the target on commit.
class FileSink final : public Sink {
 public:
  explicit FileSink(kor::OutputFile& file) : file_(file) {}
  bool put(const char* data, std::size_t size) override { return file_.write(data, size); }

 private:
  kor::OutputFile& file_;
};

// A buffer filled by hand: the dump is millions of short lines, and stream
// formatting per line would cost more than the disk.
class Writer {
 public:
  explicit Writer(Sink& sink) : sink_(sink), buf_(new char[kSize]) {}

  // Room for `n` more bytes (n <= kMaxLine); write through the pointer, then commit().
  char* reserve(std::size_t n) {
    if (used_ + n > kSize) flush();
    return buf_.get() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

  void text(std::string_view s) {
    while (!s.empty()) {
      if (used_ == kSize) flush();
      const std::size_t n = std::min(s.size(), kSize - used_);
      std::memcpy(buf_.get() + used_, s.data(), n);
      used_ += n;
      s.remove_prefix(n);
    }
  }
  void number(std::uint64_t v) { commit(PutNumber(reserve(20), v)); }

  bool flush() {
    if (used_ > 0 && ok_) ok_ = sink_.put(buf_.get(), used_);
    used_ = 0;
    return ok_;
  }

  static char* PutNumber(char* p, std::uint64_t v) {
    char tmp[20];
    int i = 20;
    do {
      tmp[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    std::memcpy(p, tmp + i, static_cast<std::size_t>(20 - i));
    return p + (20 - i);
  }
  // Binary digits without leading zeros ("0" for zero): VCD extends a vector with 0s.
  static char* PutBinary(char* p, std::uint32_t v) {
    if (v == 0) {
      *p++ = '0';
      return p;
    }
    for (int bit = 31 - __builtin_clz(v); bit >= 0; --bit) *p++ = static_cast<char>('0' + ((v >> bit) & 1u));
    return p;
  }

  static constexpr std::size_t kSize = 1u << 16;
  static constexpr std::size_t kMaxLine = 64;  // '#' + 20 digits or 'b' + 32 digits, id of <= 8, newline

 private:
  Sink& sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

// One $var: a whole trace, or one bit of it when vectors are written as bits.
struct Var {
  std::string id;
  std::string name;
  int bit = -1;   // -1: the whole trace
  int width = 1;  // of the $var
};

struct TraceOut {
  std::vector<std::size_t> vars;  // indexes into the vars
  std::uint32_t mask = 1;
  bool known = false;  // a value was written (else it is 'x')
  std::uint32_t value = 0;
};

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// A user's text inside $comment: one line, and no "$end" that would close it early.
std::string CommentText(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  for (std::size_t at = s.find("$end"); at != std::string::npos; at = s.find("$end", at)) s[at] = '_';
  return s;
}

// Names unique within their scope: the first of each keeps it, later ones get
// "_2", "_3"... past any name already there.
void MakeUnique(std::vector<Var*>& vars) {
  std::unordered_set<std::string> taken;
  for (Var* v : vars) taken.insert(v->name);
  std::unordered_set<std::string> given;
  for (Var* v : vars) {
    if (given.insert(v->name).second) continue;
    for (int n = 2;; ++n) {
      std::string candidate = v->name + "_" + std::to_string(n);
      if (!taken.count(candidate)) {
        v->name = candidate;
        taken.insert(candidate);
        given.insert(candidate);
        break;
      }
    }
  }
}

void WriteValue(Writer& w, const std::vector<Var>& vars, TraceOut& t, bool known, std::uint32_t value) {
  for (std::size_t vi : t.vars) {
    const Var& v = vars[vi];
    if (v.bit >= 0 && known && t.known && ((t.value ^ value) >> v.bit & 1u) == 0) continue;
    char* p = w.reserve(Writer::kMaxLine);
    if (v.width == 1) {
      const std::uint32_t bit = v.bit >= 0 ? (value >> v.bit) & 1u : value & 1u;
      *p++ = known ? static_cast<char>('0' + bit) : 'x';
    } else {
      *p++ = 'b';
      if (known)
        p = Writer::PutBinary(p, value);
      else
        *p++ = 'x';
      *p++ = ' ';
    }
    std::memcpy(p, v.id.data(), v.id.size());
    p += v.id.size();
    *p++ = '\n';
    w.commit(p);
  }
  t.known = known;
  t.value = value;
}

void WriteTime(Writer& w, std::uint64_t ps) {
  char* p = w.reserve(Writer::kMaxLine);
  *p++ = '#';
  p = Writer::PutNumber(p, ps);
  *p++ = '\n';
  w.commit(p);
}

bool WriteAll(Sink& sink, const std::vector<Trace>& traces, const Timebase& timebase, const VcdOptions& options) {
  Writer w(sink);
  w.text("$date ");
  w.text(options.date.empty() ? Now() : CommentText(options.date));
  w.text(" $end\n$version Tarvik $end\n");
  const std::uint32_t khz = timebase.clockKHz ? timebase.clockKHz : 10000;
  w.text("$comment clock ");
  w.number(khz);
  w.text(" kHz, cycle ");
  w.number(timebase.cyclePs());
  w.text(" ps (");
  w.number(timebase.clocksPerCycle);
  w.text(timebase.clocksPerCycle == 1 ? " clock period" : " clock periods");
  w.text("); time in ps = cycle count x ");
  w.number(timebase.clocksPerCycle);
  w.text(" x 10^9 / ");
  w.number(khz);
  w.text(", rounded $end\n$timescale 1 ps $end\n");

  // Scopes in the order their devices first appear; variables in trace order.
  std::vector<std::string> scopes;
  std::unordered_map<std::string, std::vector<std::size_t>> inScope;
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const std::string scope = VcdSafeName(traces[i].device.empty() ? "target" : traces[i].device);
    auto [it, added] = inScope.try_emplace(scope);
    if (added) scopes.push_back(scope);
    it->second.push_back(i);
  }
  std::vector<Var> vars;
  std::vector<TraceOut> outs(traces.size());
  std::vector<std::string> comments;  // per var
  for (const std::string& scope : scopes) {
    const std::size_t first = vars.size();
    for (std::size_t ti : inScope[scope]) {
      const Trace& t = traces[ti];
      const int width = std::clamp(t.width, 1, 32);
      outs[ti].mask = width >= 32 ? UINT32_MAX : (1u << width) - 1;
      const std::string name = VcdSafeName(t.text);
      if (options.vectorsAsBits && width > 1) {
        for (int bit = 0; bit < width; ++bit) {
          outs[ti].vars.push_back(vars.size());
          vars.push_back({VcdIdCode(vars.size()), name + "_" + std::to_string(bit), bit, 1});
          comments.push_back(t.text + " bit " + std::to_string(bit));
        }
      } else {
        outs[ti].vars.push_back(vars.size());
        vars.push_back({VcdIdCode(vars.size()), name, -1, width});
        comments.push_back(t.text);
      }
    }
    std::vector<Var*> scoped;
    for (std::size_t i = first; i < vars.size(); ++i) scoped.push_back(&vars[i]);
    MakeUnique(scoped);
    w.text("$scope module ");
    w.text(scope);
    w.text(" $end\n");
    for (std::size_t i = first; i < vars.size(); ++i) {
      const Var& v = vars[i];
      if (comments[i] != v.name) {
        w.text("$comment ");
        w.text(CommentText(comments[i]));
        w.text(" $end\n");
      }
      w.text(v.width == 1 ? "$var wire 1 " : "$var reg ");
      if (v.width != 1) {
        w.number(static_cast<std::uint64_t>(v.width));
        w.text(" ");
      }
      w.text(v.id);
      w.text(" ");
      w.text(v.name);
      w.text(" $end\n");
    }
    w.text("$upscope $end\n");
  }
  w.text("$enddefinitions $end\n");

  // The first time: every trace's value there, or 'x' until its first change.
  std::uint64_t start = UINT64_MAX;
  for (const Trace& t : traces)
    if (!t.changes.empty()) start = std::min(start, t.changes.front().cycle);
  if (start == UINT64_MAX) start = 0;
  std::vector<std::size_t> next(traces.size(), 0);
  using Head = std::pair<std::uint64_t, std::size_t>;  // (cycle, trace): equal times in trace order
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
  std::uint64_t lastPs = timebase.toPs(start);
  WriteTime(w, lastPs);
  w.text("$dumpvars\n");
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const auto& ch = traces[i].changes;
    std::size_t& n = next[i];
    while (n < ch.size() && ch[n].cycle <= start) ++n;
    if (n > 0)
      WriteValue(w, vars, outs[i], true, ch[n - 1].value & outs[i].mask);
    else
      WriteValue(w, vars, outs[i], false, 0);
    if (n < ch.size()) heads.push({ch[n].cycle, i});
  }
  w.text("$end\n");

  // Then the changes, merged in time; a trace changed several times in one
  // cycle shows its last value, and a write of the value it had shows nothing.
  while (!heads.empty()) {
    const std::uint64_t cycle = heads.top().first;
    bool timeWritten = false;
    while (!heads.empty() && heads.top().first == cycle) {
      const std::size_t i = heads.top().second;
      heads.pop();
      const auto& ch = traces[i].changes;
      std::size_t& n = next[i];
      while (n < ch.size() && ch[n].cycle <= cycle) ++n;
      const std::uint32_t value = ch[n - 1].value & outs[i].mask;
      if (!outs[i].known || outs[i].value != value) {
        if (!timeWritten) {
          // Cycles closer than a picosecond share one time.
          const std::uint64_t ps = timebase.toPs(cycle);
          if (ps != lastPs) WriteTime(w, ps);
          lastPs = ps;
          timeWritten = true;
        }
        WriteValue(w, vars, outs[i], true, value);
      }
      if (n < ch.size()) heads.push({ch[n].cycle, i});
    }
  }
  return w.flush();
}

}  // namespace

std::string VcdSafeName(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && !IsNameChar(text[b])) ++b;
  while (e > b && !IsNameChar(text[e - 1])) --e;
  std::string name;
  name.reserve(e - b + 1);
  if (b < e && text[b] >= '0' && text[b] <= '9') name += '_';
  for (std::size_t i = b; i < e; ++i) name += IsNameChar(text[i]) ? text[i] : '_';
  return name.empty() ? std::string(1, '_') : name;
}

std::string VcdIdCode(std::size_t n) {
  std::string id;
  do {
    id += static_cast<char>('!' + n % 94);
    n /= 94;
  } while (n != 0);
  return id;
}

void WriteVcd(std::ostream& out, const std::vector<Trace>& traces, const Timebase& timebase,
              const VcdOptions& options) {
  StreamSink sink(out);
  WriteAll(sink, traces, timebase, options);
}

bool WriteVcd(const std::string& path, const std::vector<Trace>& traces, const Timebase& timebase,
              std::string* error, const VcdOptions& options) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  };
  if (path.empty()) return fail("no file name");
  // A dump replaces a regular file (through its links) or makes a new one; a
  // device, FIFO or folder of that name is left alone.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("it exists and is not a regular file");
  const kor::OutputTarget target = kor::classifyOutputTarget(path);
  if (target.kind == kor::OutputTarget::Kind::Refused) return fail(target.reason);
  if (target.kind == kor::OutputTarget::Kind::Stream) return fail("it exists and is not a regular file");
  // The checked output says "<path> <reason>": the reason alone follows ours.
  const auto reason = [&path](const std::string& e) {
    return e.rfind(path + " ", 0) == 0 ? e.substr(path.size() + 1) : e.empty() ? "write failed" : e;
  };
  kor::OutputFile file(path);
  FileSink sink(file);
  if (!WriteAll(sink, traces, timebase, options)) {
    const std::string why = reason(file.error());
    file.discard();
    return fail(why);
  }
  if (!file.commit()) return fail(reason(file.error()));
  return true;
}

}  // namespace tarvik::signals
