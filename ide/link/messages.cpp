/*
 * Prints each message as one standard-error line of caption, kind and text.
 */
#include "ide/link/messages.h"

#include <cstdio>

namespace tarvik {

void StderrMessageSink::showMessage(const std::string& caption, const std::string& text,
                                    MessageIcon icon) {
  // Question and Information both print as a note.
  const char* kind = icon == MessageIcon::Error     ? "error"
                     : icon == MessageIcon::Warning ? "warning"
                                                    : "note";
  // Drops carriage returns, so CR LF line ends print as bare newlines.
  std::string flat;
  for (char c : text)
    if (c != '\r') flat += c;
  std::fprintf(stderr, "%s: %s: %s\n", caption.c_str(), kind, flat.c_str());
}

}  // namespace tarvik
