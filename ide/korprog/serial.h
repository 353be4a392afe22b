// Serial numbers written into each part's image (--serial), and the counter
// kept between runs in a state file that several korprog processes share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik {

struct SerialSpec {
  enum class Format { Le, Be, Bcd, Ascii };
  std::uint32_t address = 0;
  int width = 0;  // bytes
  std::uint64_t start = 0, step = 1;
  Format format = Format::Le;

  // "ADDR,WIDTH,START[,STEP][,FORMAT]": ADDR hexadecimal, WIDTH 1..8, START and
  // STEP decimal (or 0x hexadecimal), FORMAT le, be, bcd or ascii.
  static std::optional<SerialSpec> Parse(const std::string& text, std::string* error);
  // The WIDTH bytes that hold `number`; nothing when it does not fit.
  std::optional<std::vector<std::uint8_t>> Encode(std::uint64_t number) const;
};

// The default state file: $XDG_STATE_HOME/tarvik/serial/<name>.serial
// (~/.local/state without XDG_STATE_HOME).
std::string DefaultSerialStatePath(const std::string& name);

// The counter. The state file holds the next number, the numbers handed back
// by parts that failed before anything was sent to them (issued again first)
// and the numbers spent on parts that failed once programming had started:
//
//   # comment
//   next=100004
//   free=100001
//   spoiled=100002,100003
//
// It is read only when it is a regular file in that form (an empty or absent
// file is new), so a wrong path never restarts the count or loses a file.
// Every change happens under an exclusive lock of "<file>.lock" beside the
// file the path resolves to (a symbolic link and the real name share it) and
// is written through a temporary file, so two processes never take one number
// and a crash never leaves half a file.
class SerialCounter {
 public:
  struct State {
    std::uint64_t next = 0;
    std::vector<std::uint64_t> free, spoiled;
  };
  // Parses a state file's text into *state (whose `next` holds the start for a
  // file without "next="); false with *error "line N: ..." when the text is
  // not in the state format. Duplicates are dropped, and a free number that
  // was spent or never issued.
  static bool ParseState(const std::string& text, State* state, std::string* error);

  SerialCounter(std::string path, SerialSpec spec) : path_(std::move(path)), spec_(spec) {}
  // Resolves the path, checks what it names and reads the state once, under
  // the lock; false with *error when it is no serial state file, cannot be
  // locked or its folder cannot be written. Take, GiveBack and Spoil open it
  // on their first call when Open was not called.
  bool Open(std::string* error);
  // Takes the next number; nothing with *error when the state cannot be read
  // or written.
  std::optional<std::uint64_t> Take(std::string* error);
  // A part that nothing was sent to hands its number back.
  bool GiveBack(std::uint64_t number, std::string* error);
  // A part that failed after programming started keeps its number: recorded
  // as spoiled, never issued again.
  bool Spoil(std::uint64_t number, std::string* error);
  const std::string& path() const { return path_; }
  // The file the path resolves to, and its lock (after Open).
  const std::string& resolved() const { return resolved_; }

 private:
  template <class F>
  bool locked(F&& change, std::string* error);
  // The state file's content, checked; a missing file is a new counter.
  bool readState(State* state, std::string* error) const;

  std::string path_, resolved_;
  SerialSpec spec_;
};

// The most a state file may hold.
inline constexpr std::size_t kMaxSerialStateSize = std::size_t{1} << 20;

}  // namespace tarvik
