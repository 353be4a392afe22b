/*
 * Turns a target clock in kHz into the two clock-generator encodings. clockWord picks a
 * power-of-two exponent, a multiplier and a divider and packs them into a 24-bit word.
 * secondClockBytes takes band parameters from secondClockRange and a divider code from
 * outputDividerCode and packs them into three words, of which ten bytes are sent.
 */
#include "ide/link/clock.h"

#include <cstdlib>
#include <numeric>

namespace tarvik {

std::uint32_t clockWord(std::uint32_t fKHz) {
  using i64 = long long;
  i64 f = fKHz;
  // i is the smallest k in 0..7 with f·2^k ≥ 80000, or 7 when none reaches it. For example, 10000
  // gives 3.
  int i = 7;
  for (int k = 0; k <= 7; ++k)
    if (f * (i64{1} << k) >= 80000) {
      i = k;
      break;
    }
  i64 V = f * (i64{1} << i);
  std::uint32_t w = static_cast<std::uint32_t>(i) << 11;
  if (V > 80000) w += 8;
  // The multiplier M and divider R start as the ratio V : 20000 reduced by their common divisor,
  // with an odd V first made even for the divisor search.
  i64 g = std::gcd(i64{20000}, (V & 1) ? V - 1 : V);
  if (g == 0) g = 1;  // f = 0: no divisor to speak of
  i64 M = V / g, R = 20000 / g;
  // When the reduced pair is too small, g is divided by 5 or 2 to scale both up. For example, f =
  // 10000 gives V = 80000, g = 20000, M = 4, R = 1, then g/5 = 4000 so M = 20, R = 5, then M − 3 =
  // 17. The packed word is 0x89830.
  if (M < 4 || R < 3) {
    i64 d = (V % 5 == 0) ? 5 : 2;
    i64 gd = g / d;
    if (gd == 0) gd = 1;
    M = V / gd;
    R = 20000 / gd;
  }
  M -= 3;
  // A multiplier above 127 does not fit its field. The divisors n from 129 down to 31 are tried,
  // and the quotient q whose ratio is nearest the target, in thousandths, wins. On a tie the
  // later, smaller n wins because of <=.
  if (M > 127) {
    i64 target = V * 1000 / 20000;
    i64 best = 100;
    i64 bestN = -1;
    for (i64 n = 129; n >= 31; --n) {
      i64 q = V / n;
      if (q == 0 || 20000 / q < 4) break;
      i64 freq = (V / q) * 1000 / (20000 / q);
      i64 dist = std::llabs(freq - target);
      if (dist <= best) {
        best = dist;
        bestN = n;
        if (dist == 0) break;
      }
    }
    if (bestN > 0) {
      i64 q = V / bestN;
      M = V / q - 3;
      R = 20000 / q;
    }
  }
  // M fills bits 15 and up, i bits 11–13, the overshoot flag bit 3, and R − 2 bits 4 and up. The
  // result is cut to 24 bits.
  w |= static_cast<std::uint32_t>(M) << 15;
  w |= static_cast<std::uint32_t>(R - 2) << 4;
  return w & 0xFFFFFF;
}

ClockRange secondClockRange(std::uint32_t f) {
  // After the one exact match, the first band whose bound is at least f gives F scaled to that
  // band and fixed b, c, d. For example, 3000 gives {1200, 50, 2, 40}, and above 110000 a constant
  // set is used.
  if (f == 11059) return {1681, 10, 2, 76};
  if (f <= 5) return {f * 400, 5000, 20, 40};
  if (f <= 10) return {f * 100, 2000, 20, 25};
  if (f <= 50) return {f * 40, 5000, 2, 40};
  if (f <= 100) return {f * 10, 2000, 2, 25};
  if (f <= 500) return {f * 4, 500, 2, 40};
  if (f <= 1000) return {f, 200, 2, 25};
  if (f <= 5000) return {f * 4 / 10, 50, 2, 40};
  if (f <= 10000) return {f / 10, 20, 2, 25};
  if (f <= 50000) return {f * 4 / 100, 5, 2, 40};
  if (f <= 110000) return {f / 100, 2, 2, 25};
  return {400, 10, 10, 40};
}

static std::uint32_t outputDividerCode(std::uint32_t b) {
  switch (b) {
    case 2: return 0;
    case 3: return 1;
    case 4: return 8;
    case 5: return 2;
    case 6: return 9;
    case 7: return 3;
    case 9: return 11;
    case 11: return 19;
    case 13: return 27;
    default: break;
  }
  // Outside the listed values, each b range has its own linear form. For example, b = 20 gives (37
  // − 20)·8 + 4 = 140, and b = 40 gives (20 − 3)·64 + 5 + 8 = 1101. A b in no range yields 0, the
  // same code as b = 2.
  if (b >= 8 && b <= 37) return (37 - b) * 8 + 4;
  if (b >= 38 && b <= 1029) return ((b >> 1) - 3) * 64 + 5 + 8 * (1 - (b & 1));
  if (b >= 1030 && b <= 2058) return ((b >> 2) - 3) * 64 + 21 + ((b & 2) ? 0 : 8);
  if (b >= 2059 && b <= 4116) return ((b >> 3) - 3) * 64 + 37 + ((b & 4) ? 0 : 8);
  if (b >= 4117 && b <= 8232) return ((b >> 4) - 3) * 64 + 53 + ((b & 8) ? 0 : 8);
  return 0;
}

std::array<std::uint8_t, 10> secondClockBytes(std::uint32_t fKHz) {
  ClockRange r = secondClockRange(fKHz);
  std::uint32_t S = (r.c == 2 ? 30u : 18u - r.c) * 8u;  // wraps for c = 20, as a 32-bit value
  std::uint32_t Q = outputDividerCode(r.b);
  // For example, d = 40 gives (40 − 8)·4 + 3 = 131, d = 25 gives 71 and d = 2 gives 1.
  std::uint32_t P = r.d <= 2 ? r.d - 1 : r.d <= 17 ? (17 - r.d) * 4 + 2 : (r.d - 8) * 4 + 3;
  // Q is split across words: its bits 5 and up go in W1's low ten bits, and its low five bits go
  // in W2's top bits.
  std::uint32_t W1 = ((S | 0x86F07u) << 10) | ((Q >> 5) & 0x3FFu);
  std::uint32_t W2 = (Q << 27) | 0x3E00000u;
  std::uint32_t W3 = (((r.F - 8u) << 13) + P) << 4;
  // Only W2's two high bytes are sent, so the ten bytes are four of W1, two of W2 and four of W3.
  return {static_cast<std::uint8_t>(W1 >> 24), static_cast<std::uint8_t>(W1 >> 16),
          static_cast<std::uint8_t>(W1 >> 8),  static_cast<std::uint8_t>(W1),
          static_cast<std::uint8_t>(W2 >> 24), static_cast<std::uint8_t>(W2 >> 16),
          static_cast<std::uint8_t>(W3 >> 24), static_cast<std::uint8_t>(W3 >> 16),
          static_cast<std::uint8_t>(W3 >> 8),  static_cast<std::uint8_t>(W3)};
}

}  // namespace tarvik
