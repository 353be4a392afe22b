/*
 * Runs the server over two descriptors in one loop. Poll waits for input, but no longer than until
 * the next pending diagnostics run. Bytes read go into the Content-Length framer, each complete
 * body goes to HandleBody, and due diagnostics run after every wake-up. Answers leave through the
 * sink, serialized, framed and written whole; after the first failed write nothing more is written
 * and the loop stops. The loop also ends on end of input, a poll error or an exit notification.
 */
#include "ide/korls/serve.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "ide/korls/server.h"
#include "ide/jsonrpc/jsonrpc_framing.h"

namespace korls {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int Serve(int inFd, int outFd) {
  bool outputGone = false;
  Server server([&](const nlohmann::json& m) {
    if (outputGone) return;
    // Text from a document that is not valid UTF-8 is replaced, not refused.
    const std::string body = m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!WriteAll(outFd, tarvik::FrameContentLength(body))) outputGone = true;
  });
  tarvik::ContentLengthFramer framer;
  char buf[65536];
  while (!server.exitRequested() && !outputGone) {
    int timeout = -1;
    if (auto due = server.NextDue()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Server::Clock::now()).count();
      // The wait is rounded up by one millisecond so poll does not wake just before the deadline:
      // due in 37.4 ms casts to 37 and waits 38. Overdue runs wait 0, and with nothing pending the
      // wait is -1, with no limit.
      timeout = left < 0 ? 0 : static_cast<int>(left + 1);
    }
    pollfd p{inFd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      const ssize_t n = ::read(inFd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;  // the client is gone
      framer.Feed(std::string_view(buf, static_cast<size_t>(n)));
      for (;;) {
        std::string body, error;
        const auto res = framer.Next(body, error);
        if (res == tarvik::ContentLengthFramer::Result::None) break;
        if (res == tarvik::ContentLengthFramer::Result::Error) {
          // Damaged framing is noted and skipped; the next message is still read.
          std::fprintf(stderr, "korls: %s\n", error.c_str());
          continue;
        }
        server.HandleBody(body);
        if (server.exitRequested()) break;
      }
    }
    server.RunDue(Server::Clock::now());
  }
  // End of input or a failed write without a prior exit also gives status 1.
  return server.exitRequested() ? server.exitCode() : 1;
}

}  // namespace korls
