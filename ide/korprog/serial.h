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

// The counter. The state file holds the next number and the numbers handed
// back by parts that failed (issued again first); every change happens under
// an exclusive lock of "<file>.lock" and is written through a temporary file,
// so two processes never take one number and a crash never leaves half a file.
class SerialCounter {
 public:
  SerialCounter(std::string path, SerialSpec spec) : path_(std::move(path)), spec_(spec) {}
  // Takes the next number; nothing with *error when the state cannot be read
  // or written.
  std::optional<std::uint64_t> Take(std::string* error);
  // A part that did not program hands its number back.
  bool GiveBack(std::uint64_t number, std::string* error);
  const std::string& path() const { return path_; }

 private:
  struct State {
    std::uint64_t next = 0;
    std::vector<std::uint64_t> free;
  };
  template <class F>
  bool locked(F&& change, std::string* error);

  std::string path_;
  SerialSpec spec_;
};

}  // namespace tarvik
