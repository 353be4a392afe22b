// Shared helpers of the assembler core tests: assemble a source held in memory and look
// at what came out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/asm/core/assembler.h"
#include "tools/asm/kor8/kasm88_target.h"
#include "tools/common/objfile.h"

namespace kasm::test {

inline const std::string kSrc = "/mem/t.src";

// No message expected.
inline constexpr Err kNoError{};

struct Result {
  Outputs out;
  kor::obj::ObjectFile obj;
  bool objOk = false;
};

inline Result assemble(const std::string& source, Options o = {}, MemoryFiles* extra = nullptr) {
  MemoryFiles local;
  MemoryFiles& fs = extra ? *extra : local;
  fs.files[kSrc] = source;
  Result r;
  r.out = assembleSource(kasm88Target(), o, fs, kSrc, 1000000000);
  if (r.out.objectWritten) {
    std::string err;
    r.objOk = kor::obj::readObject(r.out.object, "t.o", r.obj, err);
    EXPECT_TRUE(r.objOk) << err;
  }
  return r;
}

// Every code byte of the object, in record order.
inline std::vector<uint8_t> code(const Result& r) {
  std::vector<uint8_t> v;
  for (const auto& rec : r.obj.records)
    if (rec.id == kor::obj::kCode) v.insert(v.end(), rec.bytes.begin(), rec.bytes.end());
  return v;
}

inline std::string hex(const std::vector<uint8_t>& v) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", v[i]);
    s += b;
  }
  return s;
}

// The list lines after the heading (without the totals).
inline std::vector<std::string> listLines(const Outputs& o) {
  std::vector<std::string> lines;
  size_t p = o.list.find("List File Name");
  p = o.list.find('\n', p) + 1;
  while (p < o.list.size()) {
    size_t e = o.list.find('\n', p);
    if (e == std::string::npos) e = o.list.size();
    lines.push_back(o.list.substr(p, e - p));
    p = e + 1;
  }
  return lines;
}

}  // namespace kasm::test
