// Arbitrary bytes into korls as it reads its input (the shared Content-Length
// reader, then the server), and the same bytes as the text of an open source:
// the index, the assembler run and the requests on it, then behind includes of
// /dev/zero and /dev/stdin. Checks: nothing throws out of the server, every
// request gets exactly one answer, no include is read.
#include <cstdint>
#include <string>
#include <string_view>

#include "ide/korls/server.h"
#include "ide/jsonrpc/jsonrpc_framing.h"

using json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int answers = 0;
  korls::Server server([&](const json& m) {
    if (m.contains("id")) ++answers;
    // What goes out must be writable, whatever came in.
    (void)m.dump(-1, ' ', false, json::error_handler_t::replace);
  });
  server.Handle({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", json::object()}});

  tarvik::ContentLengthFramer framer;
  framer.Feed(bytes);
  for (;;) {
    std::string body, error;
    const auto r = framer.Next(body, error);
    if (r == tarvik::ContentLengthFramer::Result::None) break;
    if (r == tarvik::ContentLengthFramer::Result::Message) server.HandleBody(body);
  }

  // The bytes as a document (the URI names no directory with a project in it).
  const std::string uri = "file:///nonexistent-korls-fuzz/f.src";
  const std::string text(bytes);
  server.Handle({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                 {"params", {{"textDocument", {{"uri", uri}, {"version", 1}, {"text", text}}}}}});
  server.Flush();
  const int before = answers;
  int sent = 0;
  const int line = size ? data[0] % 8 : 0, ch = size > 1 ? data[1] % 40 : 0;
  for (const char* method : {"textDocument/definition", "textDocument/references", "textDocument/hover",
                             "textDocument/completion", "textDocument/signatureHelp", "textDocument/documentSymbol",
                             "textDocument/prepareRename"}) {
    server.Handle({{"jsonrpc", "2.0"}, {"id", 100 + sent}, {"method", method},
                   {"params", {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", ch}}}}}});
    ++sent;
  }
  if (answers - before != sent) __builtin_trap();

  // The same text behind includes that must never be read: a device without end and
  // the process's own input. The assembler run must come back, not wait or grow.
  const std::string hostile = "file:///nonexistent-korls-fuzz/g.src";
  server.Handle({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
                 {"params", {{"textDocument", {{"uri", hostile}, {"version", 1},
                                               {"text", "\tinclude \"/dev/zero\"\n\tinclude \"/dev/stdin\"\n" + text}}}}}});
  server.Flush();
  return 0;
}
