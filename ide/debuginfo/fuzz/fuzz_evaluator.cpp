// The source-scan evaluator: any operand text gives a value, never a crash or
// a hang. The first line of the input may define equates ("NAME=text,...",
// each evaluated with those before it), the rest is the expression.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ide/debuginfo/evaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  tarvik::EquateTable equates;
  equates.set("ONE", 1);
  equates.set("MINUS", -1);
  equates.set("LOW", INT32_MIN);
  equates.set("HIGH", INT32_MAX);

  std::string text = bytes;
  std::size_t nl = bytes.find('\n');
  if (nl != std::string::npos) {
    text = bytes.substr(nl + 1);
    std::string defs = bytes.substr(0, nl);
    std::size_t start = 0;
    while (start <= defs.size()) {
      std::size_t comma = defs.find(',', start);
      std::string def = defs.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      std::size_t eq = def.find('=');
      if (eq != std::string::npos) equates.set(def.substr(0, eq), tarvik::EvaluateText(def.substr(eq + 1), equates));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::int32_t v = tarvik::EvaluateText(text, equates);
  if (tarvik::EvaluateText(text, equates) != v) std::abort();  // no hidden state
  (void)tarvik::EvaluateExpression(text);

  // A number written back as decimal text reads as itself.
  if (tarvik::EvaluateText(std::to_string(v), {}) != v) std::abort();
  if (tarvik::EvaluateExpression("(" + std::to_string(v) + ")") != v) std::abort();
  return 0;
}
