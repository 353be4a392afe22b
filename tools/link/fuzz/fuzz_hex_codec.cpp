// libFuzzer harness for the hex record codec: bytes written at fuzzer-chosen
// addresses are read back from the text and must give the same memory, in
// both layouts; the raw input is also parsed as record lines.
#include "tools/common/hexrec.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // Arbitrary text must parse without harm.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    kor::hex::Reader r(in, {true, 999});
    kor::hex::LineResult lr;
    while (r.next(lr)) {
      // Each usable line with at most 255 data bytes is formatted again and must parse back as Ok
      // with the same data and type; the address is not compared.
      if (kor::hex::usable(lr.status) && lr.record.data.size() <= 255) {
        std::string again = kor::hex::formatRecord(lr.record);
        kor::hex::Record back;
        kor::hex::ParseOptions po;
        po.allowWideAddress = true;
        if (kor::hex::parseLine(again, back, po) != kor::hex::LineStatus::Ok) std::abort();
        if (back.data != lr.record.data || back.type != lr.record.type) std::abort();
      }
    }
  }
  if (size < 1) return 0;
  kor::hex::WriterOptions wo;
  // The low bit of the first byte picks the layout and the other seven bits pick a record length
  // of 1..64: 0x85 gives Maker and 1 + 66 % 64 = 3.
  wo.layout = (data[0] & 1) ? kor::hex::Layout::Maker : kor::hex::Layout::Intel;
  wo.recordLength = 1 + (data[0] >> 1) % 64;
  std::ostringstream out;
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> want;  // address -> (code, attribute)
  {
    kor::hex::Writer w(out, wo);
    size_t p = 1;
    while (p + 4 <= size) {
      // Each chunk has a 4-byte header: a 20-bit address from two bytes and a high nibble (0x12,
      // 0x34, 0x5F give 0x12345), then a count of 0..39 bytes that follow.
      uint32_t addr = (uint32_t(data[p]) << 12 | uint32_t(data[p + 1]) << 4 | (data[p + 2] >> 4)) & 0xFFFFF;
      size_t n = data[p + 3] % 40;
      p += 4;
      for (size_t i = 0; i < n && p < size; ++i, ++p) {
        uint32_t a = addr + uint32_t(i);
        if (a > 0xFFFFF) break;
        uint8_t attr = uint8_t(data[p] ^ 0x5A);
        w.add(a, data[p], attr);
        // A byte written twice keeps its last value; the Intel layout writes no attribute records,
        // so 0 is expected there.
        want[a] = {data[p], wo.layout == kor::hex::Layout::Maker ? attr : uint8_t(0)};
      }
    }
    w.finish();
    if (!w.ok()) std::abort();
  }
  std::istringstream in(out.str());
  kor::hex::Reader r(in);
  kor::hex::LineResult lr;
  std::map<uint32_t, std::pair<uint8_t, uint8_t>> got;
  // `base` comes from the last extended segment record; `lastCode` is the start of the last code
  // or data record, which is where the following attribute record must start.
  uint32_t base = 0, lastCode = 0;
  bool ended = false;
  while (r.next(lr)) {
    if (lr.status != kor::hex::LineStatus::Ok || ended) std::abort();
    const auto& rec = lr.record;
    switch (rec.type) {
      case kor::hex::kExtSegment: base = uint32_t(rec.segmentValue()) << 4; break;
      case kor::hex::kData:
      case kor::hex::kCode:
        lastCode = base + rec.address;
        for (size_t i = 0; i < rec.data.size(); ++i) got[lastCode + i] = {rec.data[i], 0};
        break;
      case kor::hex::kAttr:
        if (base + rec.address != lastCode) std::abort();
        for (size_t i = 0; i < rec.data.size(); ++i) got[lastCode + i].second = rec.data[i];
        break;
      case kor::hex::kEnd: ended = true; break;
      default: std::abort();
    }
  }
  // The text must close with an end record and rebuild exactly the memory that was written.
  if (!ended || got != want) std::abort();
  return 0;
}
