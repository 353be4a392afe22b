// The KOR4 core (57 and 56), instruction by instruction, and a KOR4 target
// served through the protocol engine. Each case's bytes are what kasm57 and
// kasm56 list for its statement; ListedEncodings checks that against the
// assemblers themselves. Registers A E L H X W Z Y sit at nibbles 0-7 after
// reset; the system registers at F80 (SP) and FB0 onwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/kor4/cpu4.h"
#include "sim/tests/sim_helpers.h"
#ifdef KORSIM_HAVE_DEVICE_FILES
#include "sim/device.h"
#endif

namespace korsim {
namespace {

using Nibbles = std::vector<std::pair<int, int>>;  // nibble address, value

// One instruction check: the bytes each core decodes, the nibbles written before a single step,
// the nibbles expected after it, the cycles step() must return, the expected PC and whether a skip
// is left pending. For example, "ld A,#3" on the 57 core loads B3 at 0100, expects A (nibble 0) to
// be 3, one cycle, and PC 0101.
struct Case {
  // Group label; it only appears in failure messages built by caseName.
  const char* family;
  // listed() cuts the statement at the first " (", so a note must start with a space and an
  // opening bracket to be dropped before assembling.
  const char* stmt;  // the statement; a note in brackets is not assembled
  // Encodings for the 57 and 56 cores. Each is loaded at 0100, and ListedEncodings compares it
  // with the bytes the matching assembler lists.
  std::vector<uint8_t> b57, b56;
  // pre is written with writeNibble after the code is loaded. post lists the only nibbles that are
  // checked; any nibble missing from it may hold anything.
  Nibbles pre, post;
  // The count that step() must return for this instruction.
  int cycles;
  // Any other value is the absolute address expected after the step, as with a jump, call or
  // return.
  int pc;  // 0xFFFF: the next instruction
  // Expected value of skipPending() after the step. True means the instruction has decided to pass
  // over the one that follows.
  bool skip;
};

// The vector is built once, on the first call, and every caller gets the same object.
// ListedEncodings pairs list-file rows with cases by index, so the order of entries here is the
// order of the assembled statements.
const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"control", "nop", {0xA0}, {0x60}, {}, {}, 1, 0xFFFF, false},
      {"control", "scf", {0xE7}, {0xE7}, {}, {{0xFB1, 8}}, 1, 0xFFFF, false},
      {"control", "rcf", {0xE6}, {0xE6}, {{0xFB1, 8}}, {{0xFB1, 0}}, 1, 0xFFFF, false},
      {"control", "ccf", {0xD6}, {0xD6}, {{0xFB1, 8}}, {{0xFB1, 0}}, 1, 0xFFFF, false},
      {"control", "ei", {0xFF, 0xB2}, {0x9D, 0xB2}, {}, {{0xFB0, 1}, {0xFB2, 8}}, 2, 0xFFFF, false},
      {"control", "di", {0xFE, 0xB2}, {0x9C, 0xB2}, {{0xFB0, 1}}, {{0xFB0, 0}, {0xFB2, 0}}, 2, 0xFFFF, false},
      {"control", "smb 5", {0xDD, 0x45}, {0x99, 0x15}, {}, {{0xFB4, 5}}, 2, 0xFFFF, false},
      {"control", "srb 2", {0xDD, 0x52}, {0x99, 0x22}, {}, {{0xFB5, 2}}, 2, 0xFFFF, false},
      {"load", "ld A,#3", {0xB3}, {0x73}, {}, {{0x0, 3}}, 1, 0xFFFF, false},
      {"load", "ld A,@HL", {0x8D}, {0xE1}, {{0x3, 2}, {0x2, 5}, {0x25, 9}}, {{0x0, 9}}, 1, 0xFFFF, false},
      {"load", "ld A,@WX", {0x8E}, {0xE4}, {{0x5, 3}, {0x4, 1}, {0x31, 7}}, {{0x0, 7}}, 1, 0xFFFF, false},
      {"load", "ld A,@WL", {0x8F}, {0xE5}, {{0x5, 3}, {0x2, 2}, {0x32, 6}}, {{0x0, 6}}, 1, 0xFFFF, false},
      {"load", "ld A,20H", {0x8C, 0x20}, {0xA3, 0x20}, {{0x20, 4}}, {{0x0, 4}}, 2, 0xFFFF, false},
      {"load", "ld A,0F80H", {0x8C, 0x80}, {0xA3, 0x80}, {{0xF80, 4}}, {{0x0, 4}}, 2, 0xFFFF, false},
      {"load", "ld A,X", {0xDD, 0x0C}, {0x99, 0x7C}, {{0x4, 12}}, {{0x0, 12}}, 2, 0xFFFF, false},
      {"load", "ld Y,#9", {0xD9, 0x9F}, {0x9A, 0x9F}, {}, {{0x7, 9}}, 2, 0xFFFF, false},
      {"load", "ld HL,#5AH", {0x83, 0x5A}, {0x8B, 0x5A}, {}, {{0x2, 10}, {0x3, 5}}, 2, 0xFFFF, false},
      {"load", "ld EA,#12H", {0x81, 0x12}, {0x89, 0x12}, {}, {{0x0, 2}, {0x1, 1}}, 2, 0xFFFF, false},
      {"load", "ld 20H,A", {0x89, 0x20}, {0x93, 0x20}, {{0x0, 7}}, {{0x20, 7}}, 2, 0xFFFF, false},
      {"load", "ld X,A", {0xDD, 0x04}, {0x99, 0x74}, {{0x0, 7}}, {{0x4, 7}}, 2, 0xFFFF, false},
      {"load", "ld EA,@HL", {0xDC, 0x08}, {0xAA, 0x18}, {{0x3, 2}, {0x20, 3}, {0x21, 4}}, {{0x0, 3}, {0x1, 4}}, 2, 0xFFFF, false},
      {"load", "ld EA,20H", {0xCE, 0x20}, {0xA2, 0x20}, {{0x20, 3}, {0x21, 4}}, {{0x0, 3}, {0x1, 4}}, 2, 0xFFFF, false},
      {"load", "ld EA,WX", {0xDC, 0xFC}, {0xAA, 0x5C}, {{0x4, 1}, {0x5, 2}}, {{0x0, 1}, {0x1, 2}}, 2, 0xFFFF, false},
      {"load", "ld @HL,A", {0xC4}, {0xE8}, {{0x3, 2}, {0x2, 1}, {0x0, 5}}, {{0x21, 5}}, 1, 0xFFFF, false},
      {"load", "ld 20H,EA", {0xCD, 0x20}, {0x92, 0x20}, {{0x0, 5}, {0x1, 6}}, {{0x20, 5}, {0x21, 6}}, 2, 0xFFFF, false},
      {"load", "ld YZ,EA", {0xDC, 0xF6}, {0xAA, 0x56}, {{0x0, 5}, {0x1, 6}}, {{0x6, 5}, {0x7, 6}}, 2, 0xFFFF, false},
      {"load", "ld @HL,EA", {0xDC, 0x00}, {0xAA, 0x10}, {{0x3, 3}, {0x0, 5}, {0x1, 6}}, {{0x30, 5}, {0x31, 6}}, 2, 0xFFFF, false},
      {"load", "ldi A,@HL", {0x8A}, {0xE2}, {{0x3, 2}, {0x2, 14}, {0x2E, 3}}, {{0x0, 3}, {0x2, 15}}, 2, 0xFFFF, false},
      {"load", "ldi A,@HL (L wraps)", {0x8A}, {0xE2}, {{0x3, 2}, {0x2, 15}, {0x2F, 3}}, {{0x0, 3}, {0x2, 0}}, 2, 0xFFFF, true},
      {"load", "ldd A,@HL (L wraps)", {0x8B}, {0xE3}, {{0x3, 2}, {0x2, 0}, {0x20, 3}}, {{0x0, 3}, {0x2, 15}}, 2, 0xFFFF, true},
      {"load", "ldc EA,@WX", {0xCC}, {0xD4}, {{0x5, 3}, {0x4, 0}}, {{0x0, 10}, {0x1, 5}}, 2, 0xFFFF, false},
      {"load", "ldc EA,@EA", {0xC8}, {0xD0}, {{0x1, 3}, {0x0, 0}}, {{0x0, 10}, {0x1, 5}}, 2, 0xFFFF, false},
      {"load", "xch A,20H", {0x79, 0x20}, {0xB3, 0x20}, {{0x0, 1}, {0x20, 2}}, {{0x0, 2}, {0x20, 1}}, 2, 0xFFFF, false},
      {"load", "xch A,X", {0x6C}, {0xDC}, {{0x0, 1}, {0x4, 2}}, {{0x0, 2}, {0x4, 1}}, 1, 0xFFFF, false},
      {"load", "xch A,@HL", {0x7D}, {0xE9}, {{0x0, 1}, {0x3, 2}, {0x20, 2}}, {{0x0, 2}, {0x20, 1}}, 1, 0xFFFF, false},
      {"load", "xch EA,20H", {0xCF, 0x20}, {0xB2, 0x20}, {{0x0, 1}, {0x1, 2}, {0x20, 3}, {0x21, 4}}, {{0x0, 3}, {0x1, 4}, {0x20, 1}, {0x21, 2}}, 2, 0xFFFF, false},
      {"load", "xch EA,WX", {0xDC, 0xE4}, {0xAA, 0x44}, {{0x0, 1}, {0x1, 2}, {0x4, 3}, {0x5, 4}}, {{0x0, 3}, {0x1, 4}, {0x4, 1}, {0x5, 2}}, 2, 0xFFFF, false},
      {"load", "xch EA,@HL", {0xDC, 0x01}, {0xAA, 0x11}, {{0x0, 1}, {0x1, 2}, {0x3, 2}, {0x20, 3}, {0x21, 4}}, {{0x0, 3}, {0x1, 4}, {0x20, 1}, {0x21, 2}}, 2, 0xFFFF, false},
      {"load", "xchi A,@HL (L wraps)", {0x7A}, {0xEA}, {{0x0, 1}, {0x3, 2}, {0x2, 15}, {0x2F, 2}}, {{0x0, 2}, {0x2F, 1}, {0x2, 0}}, 2, 0xFFFF, true},
      {"load", "xchd A,@HL", {0x7B}, {0xEB}, {{0x0, 1}, {0x3, 2}, {0x2, 5}, {0x25, 2}}, {{0x0, 2}, {0x25, 1}, {0x2, 4}}, 2, 0xFFFF, false},
      {"arith", "adc A,@HL", {0x3E}, {0xA9}, {{0x0, 9}, {0x3, 2}, {0x20, 8}, {0xFB1, 8}}, {{0x0, 2}, {0xFB1, 8}}, 1, 0xFFFF, false},
      {"arith", "adc EA,HL", {0xDC, 0xAA}, {0xAA, 0xDA}, {{0x0, 15}, {0x1, 15}, {0x2, 1}, {0xFB1, 8}}, {{0x0, 1}, {0x1, 0}, {0xFB1, 8}}, 2, 0xFFFF, false},
      {"arith", "adc HL,EA", {0xDC, 0xA2}, {0xAA, 0xD2}, {{0x2, 2}, {0x3, 1}, {0x0, 3}, {0x1, 4}}, {{0x2, 5}, {0x3, 5}, {0xFB1, 0}}, 2, 0xFFFF, false},
      {"arith", "ads A,#7 (carry skips)", {0xA7}, {0x67}, {{0x0, 9}}, {{0x0, 0}, {0xFB1, 0}}, 1, 0xFFFF, true},
      {"arith", "ads A,#3", {0xA3}, {0x63}, {{0x0, 1}}, {{0x0, 4}}, 1, 0xFFFF, false},
      {"arith", "ads EA,#0F0H", {0xC9, 0xF0}, {0xB9, 0xF0}, {{0x0, 0}, {0x1, 2}}, {{0x0, 0}, {0x1, 1}}, 2, 0xFFFF, true},
      {"arith", "ads A,@HL", {0x3F}, {0xD2}, {{0x0, 1}, {0x3, 2}, {0x20, 2}}, {{0x0, 3}}, 1, 0xFFFF, false},
      {"arith", "ads EA,HL", {0xDC, 0x9A}, {0xAA, 0xCA}, {{0x1, 15}, {0x3, 1}}, {{0x1, 0}}, 2, 0xFFFF, true},
      {"arith", "ads WX,EA", {0xDC, 0x94}, {0xAA, 0xC4}, {{0x4, 1}, {0x0, 2}}, {{0x4, 3}}, 2, 0xFFFF, false},
      {"arith", "sbc A,@HL", {0x3C}, {0xB8}, {{0x0, 3}, {0x3, 2}, {0x20, 5}}, {{0x0, 14}, {0xFB1, 8}}, 1, 0xFFFF, false},
      {"arith", "sbc EA,WX", {0xDC, 0xCC}, {0xAA, 0xFC}, {{0x0, 0}, {0x1, 1}, {0x4, 1}, {0xFB1, 8}}, {{0x0, 14}, {0x1, 0}, {0xFB1, 0}}, 2, 0xFFFF, false},
      {"arith", "sbc HL,EA", {0xDC, 0xC2}, {0xAA, 0xF2}, {{0x2, 0}, {0x0, 1}}, {{0x2, 15}, {0x3, 15}, {0xFB1, 8}}, 2, 0xFFFF, false},
      {"arith", "sbs A,@HL (borrow skips)", {0x3D}, {0xA8}, {{0x0, 3}, {0x3, 2}, {0x20, 5}}, {{0x0, 14}, {0xFB1, 0}}, 1, 0xFFFF, true},
      {"arith", "sbs EA,HL", {0xDC, 0xBA}, {0xAA, 0xEA}, {{0x0, 5}, {0x2, 3}}, {{0x0, 2}}, 2, 0xFFFF, false},
      {"arith", "sbs YZ,EA", {0xDC, 0xB6}, {0xAA, 0xE6}, {{0x6, 5}, {0x0, 6}}, {{0x6, 15}, {0x7, 15}}, 2, 0xFFFF, true},
      {"arith", "and A,#0CH", {0xDD, 0x1C}, {0x99, 0x3C}, {{0x0, 10}}, {{0x0, 8}}, 2, 0xFFFF, false},
      {"arith", "and A,@HL", {0x39}, {0x90}, {{0x0, 10}, {0x3, 2}, {0x20, 3}}, {{0x0, 2}}, 1, 0xFFFF, false},
      {"arith", "and EA,HL", {0xDC, 0x1A}, {0xAA, 0x9A}, {{0x0, 15}, {0x1, 15}, {0x2, 5}, {0x3, 6}}, {{0x0, 5}, {0x1, 6}}, 2, 0xFFFF, false},
      {"arith", "and HL,EA", {0xDC, 0x12}, {0xAA, 0x92}, {{0x0, 3}, {0x1, 0}, {0x2, 5}, {0x3, 6}}, {{0x2, 1}, {0x3, 0}}, 2, 0xFFFF, false},
      {"arith", "or A,#3", {0xDD, 0x23}, {0x99, 0x43}, {{0x0, 8}}, {{0x0, 11}}, 2, 0xFFFF, false},
      {"arith", "or A,@HL", {0x3A}, {0xA0}, {{0x0, 8}, {0x3, 2}, {0x20, 1}}, {{0x0, 9}}, 1, 0xFFFF, false},
      {"arith", "or EA,WX", {0xDC, 0x2C}, {0xAA, 0xAC}, {{0x0, 8}, {0x4, 1}, {0x5, 2}}, {{0x0, 9}, {0x1, 2}}, 2, 0xFFFF, false},
      {"arith", "or WX,EA", {0xDC, 0x24}, {0xAA, 0xA4}, {{0x0, 8}, {0x4, 1}, {0x5, 2}}, {{0x4, 9}, {0x5, 2}}, 2, 0xFFFF, false},
      {"arith", "xor A,#0FH", {0xDD, 0x3F}, {0x99, 0x5F}, {{0x0, 5}}, {{0x0, 10}}, 2, 0xFFFF, false},
      {"arith", "xor A,@HL", {0x3B}, {0xB0}, {{0x0, 5}, {0x3, 2}, {0x20, 6}}, {{0x0, 3}}, 1, 0xFFFF, false},
      {"arith", "xor EA,YZ", {0xDC, 0x3E}, {0xAA, 0xBE}, {{0x0, 5}, {0x6, 6}}, {{0x0, 3}}, 2, 0xFFFF, false},
      {"arith", "xor YZ,EA", {0xDC, 0x36}, {0xAA, 0xB6}, {{0x0, 5}, {0x6, 6}}, {{0x6, 3}}, 2, 0xFFFF, false},
      {"arith", "com A", {0xDD, 0x3F}, {0x99, 0x5F}, {{0x0, 5}}, {{0x0, 10}}, 2, 0xFFFF, false},
      {"arith", "rrc A", {0x88}, {0x98}, {{0x0, 5}}, {{0x0, 2}, {0xFB1, 8}}, 1, 0xFFFF, false},
      {"arith", "rrc A (carry in)", {0x88}, {0x98}, {{0x0, 4}, {0xFB1, 8}}, {{0x0, 10}, {0xFB1, 0}}, 1, 0xFFFF, false},
      {"count", "decs X", {0x4C}, {0xCC}, {{0x4, 5}}, {{0x4, 4}}, 1, 0xFFFF, false},
      {"count", "decs X (underflow skips)", {0x4C}, {0xCC}, {{0x4, 0}}, {{0x4, 15}}, 1, 0xFFFF, true},
      {"count", "decs HL (underflow skips)", {0xDC, 0xDA}, {0xAA, 0x6A}, {}, {{0x2, 15}, {0x3, 15}}, 2, 0xFFFF, true},
      {"count", "incs Y (overflow skips)", {0x5F}, {0xC7}, {{0x7, 15}}, {{0x7, 0}}, 1, 0xFFFF, true},
      {"count", "incs 20H", {0xCA, 0x20}, {0x82, 0x20}, {{0x20, 3}}, {{0x20, 4}}, 2, 0xFFFF, false},
      {"count", "incs @HL (overflow skips)", {0xDD, 0x62}, {0x99, 0x02}, {{0x3, 2}, {0x20, 15}}, {{0x20, 0}}, 2, 0xFFFF, true},
      {"count", "incs WX", {0x84}, {0x8C}, {{0x4, 15}, {0x5, 0}}, {{0x4, 0}, {0x5, 1}}, 1, 0xFFFF, false},
      {"compare", "cpse A,#5 (equal skips)", {0xD9, 0x50}, {0x9A, 0x50}, {{0x0, 5}}, {}, 2, 0xFFFF, true},
      {"compare", "cpse X,#5", {0xD9, 0x54}, {0x9A, 0x54}, {{0x4, 4}}, {}, 2, 0xFFFF, false},
      {"compare", "cpse @HL,#5 (equal skips)", {0xDD, 0x75}, {0x99, 0x65}, {{0x3, 2}, {0x20, 5}}, {}, 2, 0xFFFF, true},
      {"compare", "cpse A,X (equal skips)", {0xDD, 0x6C}, {0x99, 0x0C}, {{0x0, 7}, {0x4, 7}}, {}, 2, 0xFFFF, true},
      {"compare", "cpse A,@HL", {0x38}, {0x80}, {{0x0, 7}, {0x3, 2}, {0x20, 6}}, {}, 1, 0xFFFF, false},
      {"compare", "cpse EA,@HL (equal skips)", {0xDC, 0x09}, {0xAA, 0x19}, {{0x0, 1}, {0x1, 2}, {0x3, 2}, {0x20, 1}, {0x21, 2}}, {}, 2, 0xFFFF, true},
      {"compare", "cpse EA,HL (equal skips)", {0xDC, 0xEA}, {0xAA, 0x4A}, {{0x0, 1}, {0x1, 2}, {0x2, 1}, {0x3, 2}}, {}, 2, 0xFFFF, true},
      {"bit", "btst C (carry skips)", {0xD7}, {0xD7}, {{0xFB1, 8}}, {}, 1, 0xFFFF, true},
      {"bit", "btst 20H.2 (set skips)", {0xE3, 0x20}, {0xA7, 0x20}, {{0x20, 4}}, {}, 2, 0xFFFF, true},
      {"bit", "btst 20H.1", {0xD3, 0x20}, {0x97, 0x20}, {{0x20, 4}}, {}, 2, 0xFFFF, false},
      {"bit", "btsf 20H.2 (clear skips)", {0xE2, 0x20}, {0xA6, 0x20}, {{0x20, 0}}, {}, 2, 0xFFFF, true},
      {"bit", "bits 20H.1", {0xD1, 0x20}, {0x95, 0x20}, {{0x20, 4}}, {{0x20, 6}}, 2, 0xFFFF, false},
      {"bit", "bitr 20H.2", {0xE0, 0x20}, {0xA4, 0x20}, {{0x20, 6}}, {{0x20, 2}}, 2, 0xFFFF, false},
      {"bit", "bits 0FB4H.1 (MB)", {0xFF, 0x94}, {0x9D, 0x94}, {}, {{0xFB4, 2}}, 2, 0xFFFF, false},
      {"bit", "btstz 0FF0H.1 (set: cleared, skips)", {0xFD, 0xD0}, {0x9F, 0xD0}, {{0xFF0, 3}}, {{0xFF0, 1}}, 2, 0xFFFF, true},
      {"bit", "btst 0FC4H.@L", {0xF9, 0x41}, {0xBF, 0x41}, {{0x2, 6}, {0xFC5, 4}}, {}, 2, 0xFFFF, true},
      {"bit", "bits 0FC4H.@L", {0xFF, 0x41}, {0x9D, 0x41}, {{0x2, 5}, {0xFC5, 0}}, {{0xFC5, 2}}, 2, 0xFFFF, false},
      {"bit", "bitr @H+3H.2", {0xFE, 0x23}, {0x9C, 0x23}, {{0x3, 2}, {0x23, 15}}, {{0x23, 11}}, 2, 0xFFFF, false},
      {"bit", "band C,0FF1H.0", {0xF5, 0xC1}, {0xAC, 0xC1}, {{0xFB1, 8}, {0xFF1, 0}}, {{0xFB1, 0}}, 2, 0xFFFF, false},
      {"bit", "bor C,0FF1H.0", {0xF6, 0xC1}, {0xAE, 0xC1}, {{0xFF1, 1}}, {{0xFB1, 8}}, 2, 0xFFFF, false},
      {"bit", "bxor C,0FF1H.0", {0xF7, 0xC1}, {0xBC, 0xC1}, {{0xFB1, 8}, {0xFF1, 1}}, {{0xFB1, 0}}, 2, 0xFFFF, false},
      {"bit", "ldb 0FF0H.3,C", {0xFC, 0xF0}, {0x9B, 0xF0}, {{0xFB1, 8}}, {{0xFF0, 8}}, 2, 0xFFFF, false},
      {"bit", "ldb C,0FF0H.3", {0xF4, 0xF0}, {0xBD, 0xF0}, {{0xFF0, 8}}, {{0xFB1, 8}}, 2, 0xFFFF, false},
      {"bit", "ldb C,@H+3H.0", {0xF4, 0x03}, {0xBD, 0x03}, {{0x3, 2}, {0x23, 1}}, {{0xFB1, 8}}, 2, 0xFFFF, false},
      {"jump", "jp 1234H", {0xDB, 0x12, 0x34}, {0xAB, 0x12, 0x34}, {}, {}, 3, 0x1234, false},
      {"jump", "ljp 8234H", {0xD8, 0x82, 0x34}, {0xBB, 0x82, 0x34}, {}, {}, 3, 0x8234, false},
      {"jump", "jps 123H", {0x91, 0x23}, {0x51, 0x23}, {}, {}, 2, 0x123, false},
      {"jump", "jr 4", {0x13}, {0x03}, {}, {}, 2, 0x104, false},
      {"jump", "jr @WX", {0xDD, 0x64}, {0x99, 0x04}, {{0x4, 5}, {0x5, 4}}, {}, 2, 0x145, false},
      {"jump", "jr @EA", {0xDD, 0x60}, {0x99, 0x00}, {{0x0, 5}, {0x1, 4}}, {}, 2, 0x145, false},
      {"call", "call 1234H", {0xDB, 0x52, 0x34}, {0xAB, 0x52, 0x34}, {{0xF80, 0}, {0xF81, 4}}, {{0xF80, 12}, {0xF81, 3}, {0x3C, 3}, {0x3D, 0}, {0x3E, 1}, {0x3F, 0}}, 4, 0x1234, false},
      {"call", "lcall 8234H", {0xDA, 0x82, 0x34}, {0xBA, 0x82, 0x34}, {{0xF80, 0}, {0xF81, 4}}, {{0xF80, 12}, {0xF81, 3}, {0x3C, 3}, {0x3D, 0}, {0x3E, 1}}, 4, 0x8234, false},
      {"call", "calls 234H", {0xEA, 0x34}, {0x42, 0x34}, {{0xF80, 0}, {0xF81, 4}}, {{0xF80, 12}, {0xF81, 3}, {0x3C, 2}, {0x3D, 0}, {0x3E, 1}}, 3, 0x234, false},
      {"call", "ret", {0xC5}, {0xEE}, {{0xF80, 12}, {0xF81, 3}, {0x3C, 6}, {0x3D, 5}, {0x3E, 4}}, {{0xF80, 0}, {0xF81, 4}}, 3, 0x456, false},
      {"call", "sret", {0xE5}, {0xE0}, {{0xF80, 12}, {0xF81, 3}, {0x3C, 6}, {0x3D, 5}, {0x3E, 4}}, {{0xF80, 0}, {0xF81, 4}}, 3, 0x456, true},
      {"call", "iret", {0xD5}, {0xEF}, {{0xF80, 10}, {0xF81, 3}, {0x3A, 1}, {0x3B, 8}, {0x3C, 6}, {0x3D, 5}, {0x3E, 4}}, {{0xF80, 0}, {0xF81, 4}, {0xFB0, 1}, {0xFB1, 8}}, 3, 0x456, false},
      {"call", "push HL", {0x2B}, {0x4B}, {{0xF80, 0}, {0xF81, 4}, {0x2, 1}, {0x3, 2}}, {{0xF80, 14}, {0xF81, 3}, {0x3E, 1}, {0x3F, 2}}, 2, 0xFFFF, false},
      {"call", "pop WX", {0x2C}, {0x4C}, {{0xF80, 14}, {0xF81, 3}, {0x3E, 1}, {0x3F, 2}}, {{0xF80, 0}, {0xF81, 4}, {0x4, 1}, {0x5, 2}}, 2, 0xFFFF, false},
      {"call", "push SB (onto stack bank 3)", {0xDD, 0x67}, {0x99, 0x07}, {{0xF80, 0}, {0xF81, 4}, {0xFB6, 3}}, {{0xF80, 14}, {0xF81, 3}, {0x33E, 3}, {0x33F, 0}}, 2, 0xFFFF, false},
      {"call", "pop SB", {0xDD, 0x66}, {0x99, 0x06}, {{0xF80, 14}, {0xF81, 3}, {0x3E, 1}}, {{0xF80, 0}, {0xF81, 4}, {0xFB6, 1}}, 2, 0xFFFF, false},
  };
  // The reference stays valid for the whole run because the vector is a function-local static.
  return c;
}

// A bare core for unit tests. It has a 64K code image filled with 0xFF and a 0x8000-entry trace
// buffer filled with 0xFFFF. The Cpu4 is given pointers to the code pointer, the trace and its
// write position, so those members are declared before cpu and exist by the time it is
// constructed.
struct Rig4 {
  // The core is reset to 0 and then moved to 0100, where every case and chain loads its code
  // unless it passes another address.
  explicit Rig4(Core4 core) : code(0x10000, 0xFF), codePtr(&code), cpu(core, &codePtr, &trace, &tracePos) {
    cpu.reset(0);
    cpu.setPc(0x0100);
    // The ldc cases expect E=5 and A=10, which are this byte's high and low nibbles.
    code[0x0130] = 0x5A;  // read by the ldc cases
  }
  // The index is cast to uint16_t, so code loaded near FFFF continues at 0000. The 0x10000-byte
  // image makes every index in range.
  void load(const std::vector<uint8_t>& b, uint16_t at = 0x0100) {
    for (size_t i = 0; i < b.size(); ++i) code[uint16_t(at + i)] = b[i];
  }
  // The program memory that the core fetches from through codePtr.
  std::vector<uint8_t> code;
  // The core is handed the address of this pointer, not the vector itself.
  std::vector<uint8_t>* codePtr;
  // stepTraced writes executed addresses here. runSteps reads only the first tracePos entries, so
  // the 0xFFFF fill is never returned.
  std::vector<uint32_t> trace = std::vector<uint32_t>(0x8000, 0xFFFF);
  // Count of trace entries written so far; a fresh rig starts at 0.
  uint16_t tracePos = 0;
  // Declared last, so the buffers it points into are already constructed.
  Cpu4 cpu;
};

// The "57 " or "56 " prefix shows which core failed, since every case runs on both.
std::string caseName(const Case& c, Core4 core) {
  return std::string(core == Core4::K57 ? "57 " : "56 ") + c.family + ": " + c.stmt;
}

// Each case runs once per core in a fresh rig, as one step from 0100. Cycles, listed nibbles, PC
// and the pending skip are then compared with the table.
TEST(Kor4Cpu, InstructionFamilies) {
  for (Core4 core : {Core4::K57, Core4::K56}) {
    // The decode map must have been built without error before any case can be decoded; ASSERT
    // stops the test otherwise.
    ASSERT_TRUE(kor4Map(core).ok);
    for (const Case& c : cases()) {
      // A new rig per case keeps registers, the stack pointer and any pending skip from one case
      // out of the next.
      Rig4 r(core);
      const auto& bytes = core == Core4::K57 ? c.b57 : c.b56;
      r.load(bytes);
      for (auto [a, v] : c.pre) r.cpu.writeNibble(uint16_t(a), uint8_t(v));
      // Executes exactly one instruction and returns its cycle count.
      const int cyc = r.cpu.step();
      const std::string n = caseName(c, core);
      EXPECT_EQ(cyc, c.cycles) << n;
      // The address is printed in hex so the failing nibble can be matched against the table.
      for (auto [a, v] : c.post) EXPECT_EQ(int(r.cpu.readNibble(uint16_t(a))), v) << n << " nibble " << std::hex << a;
      // 0xFFFF means "next instruction": for "ld A,20H" (2 bytes) the expected PC is 0100 + 2 =
      // 0102.
      EXPECT_EQ(int(r.cpu.pc), c.pc == 0xFFFF ? int(0x0100 + bytes.size()) : c.pc) << n;
      EXPECT_EQ(r.cpu.skipPending(), c.skip) << n;
    }
  }
}

// Bytes per listed statement of `tool`'s list file for a source of all cases.
std::vector<std::vector<uint8_t>> listed(const std::string& tool, std::string& error) {
  // This variable names the directory holding the assemblers. Without it the function returns
  // nothing, and ListedEncodings fails on the error string.
  const char* bin = std::getenv("KOR_BIN_DIR");
  if (!bin) {
    error = "KOR_BIN_DIR not set";
    return {};
  }
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
  // string literal.
  char tmpl[] = "/tmp/kor4_cpu_XXXXXX";
  if (!mkdtemp(tmpl)) {
    error = "no temporary directory";
    return {};
  }
  // The directory is created by the call above and removed at the end of the function.
  const std::string dir = tmpl;
  {
    // The inner scope closes the stream, so the source is flushed to disk before the assembler
    // reads it.
    std::ofstream s(dir + "/t.src");
    // These lines define the register names used by the bit cases. ListedEncodings expects exactly
    // one byte row per case, so these lines must not list any bytes.
    s << "P0\treg 0FF0H\nP1\treg 0FF1H\nMBX\treg 0FB4H\nPC4\treg 0FC4H\nSPX\treg 0F80H\n";
    for (const Case& c : cases()) {
      std::string stmt = c.stmt;
      // When there is no note, find returns npos and the whole statement is kept; "ldi A,@HL (L
      // wraps)" becomes "ldi A,@HL".
      stmt = stmt.substr(0, stmt.find(" ("));
      // The leading tab leaves the label column empty, so the statement is read as an operation.
      s << '\t' << stmt << '\n';
    }
    s << "\tend\n";
  }
  // The command runs inside the temporary directory with all output sent to out.txt. The listing
  // is then read from t.l beside the source.
  const std::string cmd = "cd " + dir + " && " + bin + "/" + tool + " t.src > out.txt 2>&1";
  // A failed run only records the error; the listing is still parsed, and the caller rejects the
  // result.
  if (std::system(cmd.c_str()) != 0) error = tool + " reported errors";
  std::vector<std::vector<uint8_t>> out;
  // If t.l is missing, the stream fails, the loop reads nothing and an empty result is returned.
  std::ifstream l(dir + "/t.l");
  // A matching row has a decimal line number, a four-digit hex address and one or more two-digit
  // hex bytes, each followed by a space. Rows without bytes do not match and are skipped.
  const std::regex row(R"(^\s*\d+\s+[0-9A-F]{4}\s+((?:[0-9A-F]{2} )+))");
  for (std::string line; std::getline(l, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::istringstream in(m[1].str());
    std::vector<uint8_t> b;
    // Each captured token is parsed as base 16, so "5A" becomes 0x5A.
    for (std::string h; in >> h;) b.push_back(uint8_t(std::stoi(h, nullptr, 16)));
    out.push_back(b);
  }
  // The directory is removed whether or not the assembler succeeded.
  std::system(("rm -rf " + dir).c_str());
  return out;
}

// For each assembler, the i-th listed row is compared with the i-th case. A statement that lists
// no row, or more than one, shifts every comparison after it, and the size check reports it.
TEST(Kor4Cpu, ListedEncodings) {
  for (const char* tool : {"kasm57", "kasm56"}) {
    std::string error;
    const auto got = listed(tool, error);
    // Stops this test before any comparison if the assembler was not found, failed or could not
    // run.
    ASSERT_EQ(error, "");
    // Also catches a listing with no byte rows at all, which happens when t.l was never written.
    ASSERT_EQ(got.size(), cases().size()) << tool;
    for (size_t i = 0; i < got.size(); ++i) {
      const Case& c = cases()[i];
      // kasm57 is checked against b57 and kasm56 against b56.
      EXPECT_EQ(got[i], std::string(tool) == "kasm57" ? c.b57 : c.b56) << tool << ": " << c.stmt;
    }
  }
}

// Bytes that two forms share: the map keeps the instruction a program
// runs (kasm56's table addresses 40-7F belong to calls, push/pop, jps, ads,
// ld; kasm57's nop is ads A,#0).
TEST(Kor4Cpu, SharedBytes) {
  // One decode expectation: a core, the first two bytes, and the operation and length the map must
  // give them.
  struct Row { Core4 core; uint8_t b0, b1; Op4 op; int len; };
  const Row rows[] = {
      {Core4::K57, 0xA0, 0x00, Op4::Nop, 1},    {Core4::K57, 0xA5, 0x00, Op4::AdsImm, 1},
      {Core4::K57, 0x21, 0x00, Op4::Ref, 1},    {Core4::K57, 0x10, 0x00, Op4::Illegal, 1},
      {Core4::K56, 0x20, 0x00, Op4::Ref, 1},    {Core4::K56, 0x43, 0x12, Op4::Calls, 2},
      {Core4::K56, 0x48, 0x00, Op4::PopRR, 1},  {Core4::K56, 0x49, 0x00, Op4::PushRR, 1},
      {Core4::K56, 0x5F, 0xFF, Op4::Jps, 2},    {Core4::K56, 0x60, 0x00, Op4::Nop, 1},
      {Core4::K56, 0x75, 0x00, Op4::LdAImm, 1}, {Core4::K56, 0xFE, 0x00, Op4::JrRel, 1},
      {Core4::K56, 0xFF, 0x00, Op4::Illegal, 1}, {Core4::K57, 0xDB, 0x7F, Op4::Call, 3},
  };
  for (const Row& r : rows) {
    // The map is indexed by the first byte in the high 8 bits and the second in the low 8, so 43
    // 12 looks up entry 0x4312. This lets the second byte select the operation where it matters.
    const Decoded4& d = kor4Map(r.core).e[r.b0 << 8 | r.b1];
    // The operations are cast to int so they print on failure.
    EXPECT_EQ(int(d.op), int(r.op)) << std::hex << int(r.b0) << " " << int(r.b1);
    // The length is the number of bytes the core advances past for this form.
    EXPECT_EQ(int(d.len), r.len) << std::hex << int(r.b0);
  }
}

// Runs `steps` instructions from 0100 and returns the trace of their addresses.
std::vector<uint32_t> runSteps(Rig4& r, int steps) {
  // Every step appends to the trace, including steps that only pass over an instruction.
  for (int i = 0; i < steps; ++i) r.cpu.stepTraced();
  // Copies the entries written so far; with a fresh rig these are exactly the addresses of these
  // steps.
  return std::vector<uint32_t>(r.trace.begin(), r.trace.begin() + r.tracePos);
}

TEST(Kor4Cpu, SkipChains) {
  // A short program on the 57 core. It gives the nibbles set before running, the nibbles expected
  // after, the number of steps, the addresses each step traces, and the cycle total.
  struct Chain {
    const char* what;
    std::vector<uint8_t> code57;  // at 0100
    Nibbles pre, post;
    int steps;
    std::vector<uint32_t> trace;
    // Total of cpu.cycles after the steps. In the load chain, 1 + 1 + 2 + 2 = 6 shows that a
    // passed instruction still costs its cycles.
    uint64_t cycles;
  };
  const std::vector<Chain> chains = {
      // ld A,#1 / ld A,#2 / ld EA,#34H / ld X,#4: the loads after the first are passed over.
      {"load chain", {0xB1, 0xB2, 0x81, 0x34, 0xD9, 0x4C}, {}, {{0, 1}, {1, 0}, {4, 4}}, 4,
       {0x100, 0x101, 0x102, 0x104}, 1 + 1 + 2 + 2},
      // ld HL,#12H / ld HL,#34H / ld A,#5: the second HL load is passed, A loads.
      {"HL chain", {0x83, 0x12, 0x83, 0x34, 0xB5}, {}, {{2, 2}, {3, 1}, {0, 5}}, 3, {0x100, 0x102, 0x104}, 5},
      // ld HL,#12H / ld A,#5 / ld A,#6: different chains; A gets 5.
      {"chains do not mix", {0x83, 0x12, 0xB5, 0xB6}, {}, {{2, 2}, {0, 5}}, 3, {0x100, 0x102, 0x103}, 4},
      // cpse A,#0 (equal) / ld X,#4 (passed) / ld A,#3.
      {"skip a two-byte instruction", {0xD9, 0x00, 0xD9, 0x4C, 0xB3}, {}, {{4, 0}, {0, 3}}, 3,
       {0x100, 0x102, 0x104}, 5},
      // adc A,@HL carrying / ads A,#6 passed / ld X,#1.
      {"ads after adc, carry", {0x3E, 0xA6, 0xD9, 0x1C}, {{0, 9}, {3, 2}, {0x20, 8}}, {{0, 1}, {4, 1}}, 3,
       {0x100, 0x101, 0x102}, 4},
      // adc A,@HL no carry / ads A,#0AH runs, overflows, and still does not skip ld X,#1.
      {"ads after adc, no carry", {0x3E, 0xAA, 0xD9, 0x1C}, {{0, 7}, {3, 2}, {0x20, 1}}, {{0, 2}, {4, 1}}, 3,
       {0x100, 0x101, 0x102}, 4},
      // sbc A,@HL no borrow / ads A,#0AH passed.
      {"ads after sbc, no borrow", {0x3C, 0xAA, 0xB1}, {{0, 9}, {3, 2}, {0x20, 1}}, {{0, 1}}, 3,
       {0x100, 0x101, 0x102}, 3},
      // sbc A,@HL borrowing / ads A,#0AH runs.
      {"ads after sbc, borrow", {0x3C, 0xAA, 0xD9, 0x1C}, {{0, 1}, {3, 2}, {0x20, 3}}, {{0, 8}, {4, 1}}, 3,
       {0x100, 0x101, 0x102}, 4},
  };
  // Each chain gets a fresh rig, so cycles and the trace start from zero.
  for (const Chain& c : chains) {
    Rig4 r(Core4::K57);
    r.load(c.code57);
    for (auto [a, v] : c.pre) r.cpu.writeNibble(uint16_t(a), uint8_t(v));
    // A passed instruction still appears in the trace: the HL chain traces 0100, 0102 and 0104
    // although the load at 0102 changes nothing.
    EXPECT_EQ(runSteps(r, c.steps), c.trace) << c.what;
    for (auto [a, v] : c.post) EXPECT_EQ(int(r.cpu.readNibble(uint16_t(a))), v) << c.what << " nibble " << a;
    // For the HL chain the total is 2 + 2 + 1 = 5.
    EXPECT_EQ(r.cpu.cycles, c.cycles) << c.what;
  }
}

// A is 0 after reset, so cpse A,#0 is equal and leaves a skip pending. Moving the PC to 0102 must
// cancel it: the ld A,#1 there then runs and A becomes 1, whereas a surviving skip would pass it
// over and leave A at 0.
TEST(Kor4Cpu, SettingThePcDropsAPendingSkip) {
  Rig4 r(Core4::K57);
  r.load({0xD9, 0x00, 0xB1, 0xB2});  // cpse A,#0 / ld A,#1 / ld A,#2
  r.cpu.step();
  ASSERT_TRUE(r.cpu.skipPending());
  r.cpu.setPc(0x0102);
  r.cpu.step();
  EXPECT_EQ(int(r.cpu.r(0)), 1);
}

// A jps target takes its top hex digit from the address of the instruction after the jps. At 0FFE
// that next address is 1000, giving 1050; at 0FFD it is 0FFF, giving 0050. At 1800 the next
// address is 1802, giving 1050.
TEST(Kor4Cpu, PageRuleOfJps) {
  struct Row { uint16_t at; std::vector<uint8_t> b57, b56; uint16_t to; };
  const Row rows[] = {
      {0x0100, {0x91, 0x23}, {0x51, 0x23}, 0x0123},
      {0x1800, {0x90, 0x50}, {0x50, 0x50}, 0x1050},
      {0x0FFE, {0x90, 0x50}, {0x50, 0x50}, 0x1050},  // the next instruction is in page 1
      {0x0FFD, {0x90, 0x50}, {0x50, 0x50}, 0x0050},
  };
  for (Core4 core : {Core4::K57, Core4::K56})
    for (const Row& w : rows) {
      // The rig is reset to 0100, so setPc moves the core to the row's address before the step.
      Rig4 r(core);
      r.load(core == Core4::K57 ? w.b57 : w.b56, w.at);
      r.cpu.setPc(w.at);
      r.cpu.step();
      EXPECT_EQ(int(r.cpu.pc), int(w.to)) << std::hex << w.at;
    }
}

// ref at 0100 reads a two-byte entry at 0022 and acts on it. 12 34 jumps to 1234 and leaves SP at
// 40. 52 34 calls 1234 and lowers SP by 4 nibbles to 3C. DD 0C runs as ld A,X, copies X=7 into A,
// and continues at 0101. Each takes 3 cycles.
TEST(Kor4Cpu, TableCalls) {
  struct Row { const char* what; std::vector<uint8_t> entry; uint16_t pc; int spAfter; int a; };
  const Row rows[] = {
      {"tjp", {0x12, 0x34}, 0x1234, 0x40, 0},
      {"tcall", {0x52, 0x34}, 0x1234, 0x3C, 0},
      {"two-byte instruction (ld A,X)", {0xDD, 0x0C}, 0x0101, 0x40, 7},
  };
  for (const Row& w : rows) {
    Rig4 r(Core4::K57);
    r.load({0x21});  // ref 22H
    r.load(w.entry, 0x22);
    // SP's low nibble is written first and its high nibble next to it, so these two writes make SP
    // 40.
    r.cpu.writeNibble(reg4::SP, 0);
    r.cpu.writeNibble(reg4::SP + 1, 4);
    // Nibble 4 is X, which the ld A,X row copies into A.
    r.cpu.writeNibble(4, 7);
    EXPECT_EQ(r.cpu.step(), 3) << w.what;
    EXPECT_EQ(int(r.cpu.pc), int(w.pc)) << w.what;
    EXPECT_EQ(int(r.cpu.sp), w.spAfter) << w.what;
    EXPECT_EQ(int(r.cpu.r(0)), w.a) << w.what;
  }
}

// The first step executes the idle or stop instruction, and the second is a sleeping step. The
// requests are then raised and a third step either wakes the core or leaves it asleep. For
// example, stop with ie = irq = 02 stays asleep with PC still 0102, just past the two-byte stop.
TEST(Kor4Cpu, StopIdleAndInterrupts) {
  struct Row {
    const char* what;
    std::vector<uint8_t> code;  // at 0100; 57 bytes
    uint8_t ie, irq;           // set after the first step
    bool ime;
    Cpu4::Power asleep;        // after the first step
    bool wakes;                // after the requests arrive
    uint16_t pcAfter;
  };
  const Row rows[] = {
      {"idle, enabled request wakes into the handler", {0xFF, 0xA3, 0xA0}, 0x02, 0x02, true, Cpu4::Power::Idle, true, 0x0300},
      {"idle, interrupts off: wakes and goes on", {0xFF, 0xA3, 0xA0}, 0x02, 0x02, false, Cpu4::Power::Idle, true, 0x0102},
      {"idle, request not enabled: sleeps on", {0xFF, 0xA3, 0xA0}, 0x01, 0x02, true, Cpu4::Power::Idle, false, 0x0102},
      {"stop, level-1 request wakes", {0xFF, 0xB3, 0xA0}, 0x01, 0x01, true, Cpu4::Power::Stop, true, 0x0200},
      {"stop, other levels do not", {0xFF, 0xB3, 0xA0}, 0x02, 0x02, true, Cpu4::Power::Stop, false, 0x0102},
  };
  for (const Row& w : rows) {
    Rig4 r(Core4::K57);
    r.load(w.code);
    // The handler addresses sit at 0002 onwards, in the same two-byte form as the reset vector at
    // 0000.
    r.load({0x02, 0x00, 0x03, 0x00}, 0x0002);  // vent1 -> 0200, vent2 -> 0300
    // Gives SP a high nibble of 4, so that taking an interrupt pushes into data memory near 40.
    r.cpu.writeNibble(reg4::SP + 1, 4);
    // ime is set before the first step, while ie and irq are set only after the core sleeps.
    r.cpu.ime = w.ime;
    r.cpu.step();
    EXPECT_EQ(int(r.cpu.power), int(w.asleep)) << w.what;
    // While asleep, a step executes nothing and costs one cycle.
    EXPECT_EQ(r.cpu.step(), 1) << w.what << ": a sleeping cycle";
    r.cpu.ie = w.ie;
    r.cpu.irq = w.irq;
    // With ime off, a matching request still wakes the core, but it continues at 0102 instead of
    // entering the handler.
    r.cpu.step();
    EXPECT_EQ(r.cpu.power == Cpu4::Power::Run, w.wakes) << w.what;
    EXPECT_EQ(int(r.cpu.pc), int(w.pcAfter)) << w.what;
  }
  // A skip or a chain in progress holds a request back until it is done.
  struct Held { std::vector<uint8_t> code; std::vector<uint32_t> trace; };
  const Held held[] = {
      {{0xD9, 0x00, 0xB5, 0xD9, 0x1C}, {0x100, 0x102, 0x103}},  // cpse A,#0 / ld A,#5 / ld X,#1
      {{0xB1, 0xB2, 0xB3, 0xA0}, {0x100, 0x101, 0x102, 0x103}},  // ld A,#1 / ld A,#2 / ld A,#3 / nop
  };
  // The request is pending from the start, yet every instruction of the chain or skip runs first.
  // For cpse A,#0, the ld A,#5 at 0102 is passed and the ld X,#1 at 0103 still runs before the
  // core enters the handler at 0200.
  for (const Held& h : held) {
    Rig4 r(Core4::K57);
    r.load(h.code);
    r.load({0x02, 0x00}, 0x0002);
    r.cpu.writeNibble(reg4::SP + 1, 4);
    r.cpu.ime = true;
    // Bit 01 in both ie and irq selects the handler whose address is at 0002, which is 0200.
    r.cpu.ie = r.cpu.irq = 0x01;
    EXPECT_EQ(runSteps(r, int(h.trace.size())), h.trace);
    EXPECT_EQ(int(r.cpu.pc), 0x0200) << "the request is taken after the last step";
  }
  // A request already pending: the core does not fall asleep at all.
  Rig4 r(Core4::K57);
  // Only the idle instruction is loaded, and the request raised before it runs already matches ie.
  r.load({0xFF, 0xA3});
  r.cpu.ie = r.cpu.irq = 0x04;
  r.cpu.step();
  EXPECT_EQ(int(r.cpu.power), int(Cpu4::Power::Run));
}

// With erb set by the reset vector, srb 1 moves A from nibble 0 to nibble 8, so ld A,#7 writes 7
// there and leaves nibble 0 at 0.
TEST(Kor4Cpu, ResetVectorAndRegisterBanks) {
  Rig4 r(Core4::K57);
  r.load({0xC1, 0x23}, 0);              // vent0 1,1,0123H
  r.load({0xDD, 0x51, 0xB7}, 0x0123);  // srb 1 / ld A,#7
  // Reads the reset vector at 0000 and sets PC, emb and erb from it, instead of starting at the
  // rig's 0100.
  r.cpu.enterResetVector();
  EXPECT_EQ(int(r.cpu.pc), 0x0123);
  EXPECT_TRUE(r.cpu.emb);
  EXPECT_TRUE(r.cpu.erb);
  r.cpu.step();
  r.cpu.step();
  EXPECT_EQ(int(r.cpu.readNibble(8)), 7);  // bank 1's A
  EXPECT_EQ(int(r.cpu.readNibble(0)), 0);
}

// ---- The engine serving a KOR4 target ---------------------------------------------------

using test::frame;
using test::replyFrame;
using test::statusFrame;
using test::str;
// The acknowledgement the engine sends before any reply or status frame to a command.
const std::string kAck = ";||";

// Options for a bare KOR4 target. Core 57 selects the 57C1001 name and any other value the 56C1001
// name.
EngineOptions kor4Options(uint8_t core) {
  EngineOptions o;
  o.device.name = core == 57 ? "57C1001" : "56C1001";
  o.device.core4 = core;
  o.device.stackTop = 0x3E;  // SP 40 after reset
  // The nibble address that RegisterPages writes through page 7 to switch which bank the read-5
  // pages show.
  o.device.pasr = 0xF86;
  return o;
}

// Wraps an Engine with a fixed clock. Each send delivers bytes, polls once and returns all output
// produced, so replies can be compared as strings.
struct Kor4Engine {
  explicit Kor4Engine(const EngineOptions& o) : e(o) {}
  // Defaults to the 57 core.
  explicit Kor4Engine(uint8_t core = 57) : Kor4Engine(kor4Options(core)) {}
  Engine e;
  int64_t now = 1000000;
  // instr is handed to poll. The stop and idle tests pass 100 so the core can run into its sleep
  // within one poll.
  std::string send(const std::string& b, int instr = 0) {
    e.receive(b, now);
    e.poll(now, instr);
    std::string s;
    // Joins every output chunk, so a reply split across chunks still compares as one string.
    for (auto& c : e.takeOutput()) s += c.bytes;
    return s;
  }
  // Writes into the engine's program memory, wrapping the address at 16 bits like Rig4::load.
  void load(uint16_t at, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); ++i) e.program()[uint16_t(at + i)] = b[i];
  }
};

// The step command. Each test below sends it and expects kAck followed by a status frame with the
// new PC.
const std::string kStep = frame(0, 0, 0x05, {0x03});

// After the reset frame, the first step only enters the reset vector (PC 0100). Later steps stop
// between chain members: at 0102 the last trace entry is 0101, the passed ld A,#2, which is still
// traced.
TEST(Kor4Engine, StepsThroughASkipChainWithTrace) {
  Kor4Engine k;
  ASSERT_NE(k.e.cpu4(), nullptr);
  k.load(0, {0x01, 0x00});                       // vent0 -> 0100
  k.load(0x100, {0xB1, 0xB2, 0xB3, 0xD9, 0x44});  // ld A,#1 / ld A,#2 / ld A,#3 / ld X,#4
  k.send(frame(0, 0, 0x05, {0x06}));
  EXPECT_EQ(k.send(kStep), kAck + statusFrame(0x0100, 0x03));  // enters the reset vector
  EXPECT_EQ(k.send(kStep), kAck + statusFrame(0x0101, 0x03));
  // The stop inside the chain: the last trace entry is the load that ran.
  EXPECT_EQ(k.send(kStep), kAck + statusFrame(0x0102, 0x03));
  // traceWrite is the next slot, so the entry before it is the most recent one; the uint16_t cast
  // makes slot 0 wrap to the last one.
  EXPECT_EQ(k.e.traceEntry(uint16_t(k.e.traceWrite() - 1)), 0x0101u);
  EXPECT_EQ(k.send(kStep), kAck + statusFrame(0x0103, 0x03));
  EXPECT_EQ(k.e.traceEntry(uint16_t(k.e.traceWrite() - 1)), 0x0102u);
  // A (page 8, nibble 0) kept the first load.
  EXPECT_EQ(k.send(frame(0, 0, 0x05, {0x47, 0x08, 0x00, 0x00})), kAck + replyFrame(0, 0, {0x01}));
}

// Real-time pacing counts the instructions of the target's own core; on a
// KOR4 target that is the 4-bit core, not the idle KOR8 one (the pace would
// never be spent and the core would run flat out).
TEST(Kor4Engine, CoreInstructionsCountTheKor4Core) {
  // After three steps, the engine's count must be the 4-bit core's own instruction count, while
  // the 8-bit core's count stays 0.
  Kor4Engine k;
  k.load(0, {0x01, 0x00});
  k.load(0x100, {0xB1, 0xB2, 0xB3, 0xD9, 0x44});
  k.send(frame(0, 0, 0x05, {0x06}));
  const uint64_t before = k.e.coreInstructions();
  for (int i = 0; i < 3; ++i) k.send(kStep);
  EXPECT_GT(k.e.coreInstructions(), before);  // the first step only enters the reset vector
  EXPECT_EQ(k.e.coreInstructions(), k.e.cpu4()->instructions);
  EXPECT_EQ(k.e.cpu().instructions, 0u);
}

// Register pages are read as bytes, with the even nibble low. Page 3 at 0FB0 gives 81 from carry 8
// at FB1 and ime 1 at FB0. Page 7 at 0025 gives 96 from nibble 125 = 6 and nibble 126 = 9.
TEST(Kor4Engine, RegisterPages) {
  Kor4Engine k;
  Cpu4& c = *k.e.cpu4();
  c.c = true;
  c.ime = true;
  c.writeNibble(0x125, 0x6);
  c.writeNibble(0x126, 0x9);
  struct Row { uint8_t page; uint16_t addr; uint8_t value; };
  const Row reads[] = {
      {0x03, 0x0FB0, 0x81},  // PSW as a byte: bit 7 the carry
      {0x04, 0x00B0, 0x81},  // the same through its bank (nibble page: the debugger keeps the low digit)
      {0x07, 0x0025, 0x96},  // page 7: bank 1
  };
  for (const Row& w : reads)
    EXPECT_EQ(k.send(frame(0, 0, 0x05, {0x47, w.page, uint8_t(w.addr >> 8), uint8_t(w.addr)})),
              kAck + replyFrame(0, 0, {w.value}))
        << int(w.page);
  // Write page 11 (bank 1) is a nibble page: the nibble above is untouched.
  k.send(frame(0, 0x0B, 0x05, {0x14, 0x00, 0x25, 0xA7}));
  EXPECT_EQ(int(c.readNibble(0x125)), 7);
  EXPECT_EQ(int(c.readNibble(0x126)), 9);
  // Write page 7 (bank F) is a byte page: SP takes both nibbles.
  k.send(frame(0, 0x07, 0x05, {0x14, 0x00, 0x80, 0x3C}));
  // The byte 3C fills both SP nibbles, so sp reads 3C.
  EXPECT_EQ(int(c.sp), 0x3C);
  // Bank 2's pages (read 5) follow PASR: 0 leaves bank 2, 3 selects bank 3.
  c.writeNibble(0x204, 0x2);
  c.writeNibble(0x304, 0x3);
  for (uint8_t pasr : {0, 3}) {
    // Writes PASR at 0F86 through page 7. The following read of page 5 at 0004 then returns 2 for
    // PASR 0 and 3 for PASR 3.
    k.send(frame(0, 0x07, 0x05, {0x14, 0x0F, 0x86, pasr}));
    EXPECT_EQ(k.send(frame(0, 0, 0x05, {0x47, 0x05, 0x00, 0x04})), kAck + replyFrame(0, 0, {uint8_t(pasr ? 3 : 2)}))
        << "PASR " << int(pasr);
  }
}

// Once stop runs, the step command gets only its acknowledgement, and the status is withheld while
// the core sleeps. The break byte 9E is then answered with the stop-mode text, and a further step
// while still asleep gets that text at once. A reset frame wakes the core, and the next step
// reports 0100.
TEST(Kor4Engine, StopOwesItsStepUntilTheBreakByte) {
  Kor4Engine k;
  k.load(0, {0x01, 0x00});
  k.load(0x100, {0xFF, 0xB3, 0xA0});  // stop / nop
  k.send(frame(0, 0, 0x05, {0x06}));
  k.send(kStep);
  EXPECT_EQ(k.send(kStep, 100), kAck);  // asleep: the status is owed
  EXPECT_FALSE(k.e.running());
  // A lone 9E byte without a frame is answered with the stop-mode message.
  EXPECT_EQ(k.send(str({0x9E})), "~00STOP MODE");
  EXPECT_EQ(k.send(kStep), kAck + "~00STOP MODE");  // still asleep: at once
  // The emulator's reset wakes it.
  k.send(frame(0, 0, 0x05, {0x06}));
  EXPECT_EQ(k.send(kStep), kAck + statusFrame(0x0100, 0x03));
}

// The idle step returns only its acknowledgement. When a matching request is raised with ime on,
// an empty send lets the poll finish the step, and the owed status reports the handler address
// 0200 without a new acknowledgement.
TEST(Kor4Engine, IdleStepEndsWithTheWakeUp) {
  Kor4Engine k;
  k.load(0, {0x01, 0x00, 0x02, 0x00});  // vent0 -> 0100, vent1 -> 0200
  k.load(0x100, {0xFF, 0xA3, 0xA0});    // idle / nop
  k.send(frame(0, 0, 0x05, {0x06}));
  k.send(kStep);
  EXPECT_EQ(k.send(kStep, 100), kAck);
  // The request arrives (as a peripheral would raise it): the step ends in the handler.
  Cpu4& c = *k.e.cpu4();
  c.ime = true;
  c.ie = c.irq = 0x01;
  EXPECT_EQ(k.send("", 100), statusFrame(0x0200, 0x03));
}

// Each row gives the core option, the system texts sent through the 13/30/60/11 frames (or none),
// whether a 4-bit core must exist afterwards, text expected in the reply to frame 40, and the
// expected 10 bit of control 8007. KOR4 texts keep the 4-bit core, or create it even when core is
// 0, while KOR8 texts remove it.
TEST(Kor4Engine, FamilyFromTheSystemFiles) {
  struct Row { uint8_t core; const char* eos; const char* eid; bool kor4; const char* identity; int bit4; };
  const Row rows[] = {
      {57, nullptr, nullptr, true, "KOR4", -1},
      {57, "EOS:KOR4:100", "EID:KOR4:100", true, "KOR4", 0},
      {0, "EOS:KOR4:100", "EID:KOR4:100", true, "KOR4", 0},
      {57, "EOS:KOR8:100", "EID:KOR8:100", false, "KOR8", 0x10},
  };
  for (const Row& w : rows) {
    Kor4Engine k(kor4Options(w.core));
    if (w.eos) {
      std::string eos(w.eos), eid(w.eid);
      k.send(frame(0, 0, 0x13, {}));
      k.send(frame(0, 0, 0x30, std::vector<uint8_t>(eos.begin(), eos.end())));
      k.send(frame(0, 0, 0x60, {}));
      k.send(frame(0, 0, 0x11, std::vector<uint8_t>(eid.begin(), eid.end())));
    }
    EXPECT_EQ(k.e.cpu4() != nullptr, w.kor4) << (w.eos ? w.eos : "no EOS");
    EXPECT_NE(k.send(frame(0, 0, 0x40, {})).find(w.identity), std::string::npos) << (w.eos ? w.eos : "no EOS");
    // -1 marks the row where no system texts are sent and the control bit is not checked.
    if (w.bit4 >= 0) {
      EXPECT_EQ(k.e.control(0x8007) & 0x10, w.bit4) << w.eos;
    }
  }
}

#ifdef KORSIM_HAVE_DEVICE_FILES
// Loads 57C1001 from the sample tree under KOR_SOURCE_DIR, or under "." when the variable is
// unset, and skips if that file is absent. The loaded device must build a 57 core whose SP starts
// at (stackTop | 1) + 1; for a stackTop of 3E that is 3F + 1 = 40.
TEST(Kor4Engine, DeviceFromTheInstallation) {
  const char* src = std::getenv("KOR_SOURCE_DIR");
  const std::string root = std::string(src ? src : ".") + "/sample";
  if (access((root + "/include/dev/57C1001.Dev").c_str(), F_OK) != 0) GTEST_SKIP() << "no sample KOR4 device";
  EngineOptions o;
  std::string error;
  // loadDevice fills o.device and reports why it failed in error.
  ASSERT_TRUE(loadDevice(root, "57C1001", Model::Belo, o.device, error)) << error;
  EXPECT_EQ(o.device.core4, 57);
  Engine e(o);
  ASSERT_NE(e.cpu4(), nullptr);
  EXPECT_EQ(e.cpu4()->core(), Core4::K57);
  // The OR with 1 makes the result the same whether stackTop is even or odd.
  EXPECT_EQ(int(e.cpu4()->sp), (o.device.stackTop | 1) + 1);  // just above the last BANK0 entry
}
#endif

}  // namespace
}  // namespace korsim
