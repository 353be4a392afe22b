// korls: the language server for KOR4/KOR8 assembly, over standard input and output.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "ide/korls/serve.h"
#include "tools/common/version.h"

namespace {

const char kUsage[] =
    "Usage: korls [--stdio]\n"
    "\n"
    "The language server for KOR4/KOR8 assembly sources (.src, .inc, .asm).\n"
    "An editor starts it and speaks the Language Server Protocol over its\n"
    "standard input and output: diagnostics from the assembler on the unsaved\n"
    "text, go to definition, references, hover, outline, completion, rename.\n"
    "\n"
    "The project is the .pjt found upward from a file (or the one given as\n"
    "initializationOptions.project); without one, a [korls] section in a\n"
    ".korls file beside the file or above (Family=, Device=, Assembler=)\n"
    "chooses the assembler, else KOR8.\n"
    "\n"
    "  --stdio     accepted for editors that pass it (the default)\n"
    "  -h, --help  this text\n"
    "  -V, --version\n"
    "              the package version\n";

}  // namespace

// Options are read left to right, and the first -h or -V ends the program with status 0, so "korls
// -h --bogus" prints help while "korls --bogus -h" fails with status 2.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "-V") || !std::strcmp(argv[i], "--version")) {
      kor::PrintPackageVersion(std::cout, "korls");
      return 0;
    }
    if (std::strcmp(argv[i], "--stdio") != 0) {
      std::fprintf(stderr, "korls: unknown option %s\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  // With SIGPIPE ignored, a write to a client that has gone fails with an error instead of killing
  // the process; WriteAll then returns false and Serve stops writing and leaves its loop.
  std::signal(SIGPIPE, SIG_IGN);
  // Descriptors 0 and 1 are standard input and output.
  return korls::Serve(0, 1);
}
