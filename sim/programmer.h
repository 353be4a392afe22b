// The simulated emulator's device programmer: a part (64 Kbytes, blank as
// 0xFF) that lives as long as the engine, the preparation writes, and the
// programming command (0x0A) for every memory type and operation, answered
// with the programmer's report stream.
//
// Report stream, one chunk per USB packet (on a serial line the chunks simply
// follow each other):
//   "~00" text          what runs now
//   "~10" AAAA          progress: the address reached (last one the end)
//   "CSUM = HHHH"       the checksum of the range (11 characters; on USB with a
//                       closing "~", so that joined packets still part)
//   text "~"            the result; a failure contains "Fail"
//   "~70"               end of the stream
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ide/link/protocol.h"

namespace korsim {

enum class PartFault {
  None,
  NotBlank,   // the part is never blank: programming and erasing fail
  Verify,     // programming leaves a byte wrong: the verification fails
  Protected,  // the part is read protected: it cannot be read
};

// "notblank", "verify", "protected"; false for anything else.
bool parsePartFault(const std::string& text, PartFault& fault);

class Programmer {
 public:
  static constexpr std::uint32_t kSize = 0x10000;

  Programmer();

  // The part. Blank is 0xFF.
  std::vector<std::uint8_t>& part() { return part_; }
  bool readProtected = false, ldcProtected = false, hardLocked = false, smartDone = false;
  PartFault fault = PartFault::None;

  // Seeds the part from a hex file in the Intel layout (records 00) or the
  // linker's own (code records 20, each followed by its attribute record 22,
  // which a part has no place for); false with *error when it cannot be read,
  // holds a record of another type or data beyond 64 Kbytes.
  bool loadPart(const std::string& hexFile, std::string* error);
  void blank();

  // The programmer's control registers (00xx) the preparation writes: the key
  // AB, the enable bit 80 cleared then set, then the two supply codes.
  enum ControlRegister : std::uint8_t {
    kCtlKey = tarvik::wire::kCtlProgrammerKey,
    kCtlVccCode = tarvik::wire::kCtlProgrammerVcc,
    kCtlVppCode = tarvik::wire::kCtlProgrammerVpp,
    kCtlEnable = tarvik::wire::kCtlProgrammerEnable,
  };
  static bool IsControlRegister(std::uint8_t reg) { return reg >= kCtlKey && reg <= kCtlEnable; }
  // A write to one of those registers.
  void control(std::uint8_t reg, std::uint8_t value);
  // The programming command at start (P1 P2) with its data; `memory` is the
  // emulator's program memory. Returns the report stream's chunks.
  std::vector<std::string> command(std::uint16_t start, const std::uint8_t* data, std::size_t n,
                                   std::vector<std::uint8_t>& memory, bool usb = false);

  // 16-bit sum of bytes start..end.
  static std::uint16_t sum(const std::vector<std::uint8_t>& v, std::uint32_t start, std::uint32_t end);

 private:
  std::vector<std::uint8_t> part_;
  bool supplyOn_ = false;  // 0021 written with AB, then 0024 bit 7 cleared and set
  int step_ = 0;
};

}  // namespace korsim
