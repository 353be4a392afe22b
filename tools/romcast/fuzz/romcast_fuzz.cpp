// libFuzzer target over the hex record reader and romcast's command line.
// Input: first line = arguments separated by blanks; the rest = contents of
// the hex file "a.hex" (also copied to "b.hex"). Runs inside a private
// temporary directory; arguments are confined to it (no '/').
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/hexrec.h"
#include "tools/romcast/romcast.h"

namespace {

// Every '/' becomes '-': a word beginning with '/' may be taken as a path,
// and the fuzzer must only ever touch files in its own directory.
std::string confined(std::string w) {
  for (char& c : w)
    if (c == '/') c = '-';
  return w;
}

void exerciseCodec(const std::string& text) {
  std::istringstream in(text);
  kor::hex::Reader rd(in, kor::hex::ParseOptions{true});
  std::ostringstream os;
  kor::hex::Writer w(os, kor::hex::WriterOptions{kor::hex::Layout::Maker, kor::hex::Extension::Segment, 7});
  kor::hex::LineResult lr;
  while (rd.next(lr)) {
    if (!kor::hex::usable(lr.status)) continue;
    const std::string again = kor::hex::formatRecord(lr.record);
    kor::hex::Record back;
    if (lr.record.data.size() <= 255 && kor::hex::parseLine(again, back, kor::hex::ParseOptions{true}) !=
                                            kor::hex::LineStatus::Ok)
      std::abort();  // a formatted record must parse back cleanly
    w.add(lr.record.address, lr.record.data, lr.record.data);
  }
  w.finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/romcast_fuzz_XXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = all.find('\n');
  const std::string argLine = all.substr(0, nl == std::string::npos ? all.size() : nl);
  const std::string body = nl == std::string::npos ? std::string() : all.substr(nl + 1);
  exerciseCodec(body);

  std::vector<std::string> args;
  std::istringstream ws(argLine);
  for (std::string w; ws >> w && args.size() < 12;) args.push_back(confined(w));
  std::ofstream("a.hex", std::ios::binary | std::ios::trunc) << body;
  std::ofstream("b.hex", std::ios::binary | std::ios::trunc) << body;
  std::ostringstream out, err;
  kor::romcast::Environment env;
  env.out = &out;
  env.err = &err;
  const int rc = kor::romcast::run(args, env);
  if (rc != 0 && rc != 1) std::abort();
  return 0;
}
