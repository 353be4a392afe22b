// How an exchange with the emulator ended: one status for every operation of
// the link, in place of booleans, -1 sentinels, empty replies and side
// channels. The link opens no message box; whoever called it decides what the
// user is told (the session picks the message text, the front ends show it).
#pragma once

#include <cassert>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik {

enum class LinkError {
  None,               // it worked
  NoAnswer,           // nothing, or too little, came back within the wait
  NoAcknowledgement,  // the frame was not acknowledged
  BadChecksum,        // the reply came whole but its checksum is wrong
  Refused,            // the target answered with a status code (Status::targetCode)
  TargetIdle,         // the target sleeps in its IDLE mode
  TargetInStop,       // the target sleeps in its STOP mode
  DeviceRemoved,      // the USB device left the bus
  PortHungUp,         // the serial line hung up under the link
  PortClosed,         // no port is open
  OpenFailed,         // the port or device could not be opened (the detail says why)
  WriteFailed,        // the transport refused the bytes
  Cancelled,          // the command ended (its active flag was cleared) during the wait
  BadArgument,        // refused before anything was sent (range, length)
};

// A short English name of the code, for logs and test failures.
inline const char* LinkErrorName(LinkError code) {
  switch (code) {
    case LinkError::None: return "ok";
    case LinkError::NoAnswer: return "no answer";
    case LinkError::NoAcknowledgement: return "no acknowledgement";
    case LinkError::BadChecksum: return "bad checksum";
    case LinkError::Refused: return "refused by the target";
    case LinkError::TargetIdle: return "target in IDLE mode";
    case LinkError::TargetInStop: return "target in STOP mode";
    case LinkError::DeviceRemoved: return "device removed";
    case LinkError::PortHungUp: return "port hung up";
    case LinkError::PortClosed: return "port closed";
    case LinkError::OpenFailed: return "open failed";
    case LinkError::WriteFailed: return "write failed";
    case LinkError::Cancelled: return "cancelled";
    case LinkError::BadArgument: return "bad argument";
  }
  return "?";
}

struct Status {
  LinkError code = LinkError::None;
  // The code of the target's status answer: 1 TargetIdle, 2 TargetInStop (a
  // Refused answer carries its text in the detail).
  int targetCode = 0;
  std::string detail;  // what else is known (the device's open error, ...)
  // Texts the caller shows as error messages (caption: the application title)
  // whether or not the operation worked: OpenLink's "Fail Device-Open (...)" for
  // every USB device that did not open before one did.
  std::vector<std::string> notices;

  bool ok() const { return code == LinkError::None; }
  explicit operator bool() const { return ok(); }
  // The emulator is gone: nothing more can be exchanged until the link is
  // opened again.
  bool emulatorGone() const {
    return code == LinkError::DeviceRemoved || code == LinkError::PortHungUp ||
           code == LinkError::PortClosed;
  }
  static Status Ok() { return {}; }
  static Status Error(LinkError code, std::string detail = {}, int targetCode = 0) {
    return Status{code, targetCode, std::move(detail), {}};
  }
  bool operator==(const Status&) const = default;
};

// A message a helper of the link asks its caller to show (FirmwareUpdate's
// closing box, a register write refused): the link shows nothing itself, so
// whoever constructs the helper maps the kind onto its own message boxes.
enum class NoticeKind { Information, Warning, Error };
using Notify =
    std::function<void(const std::string& caption, const std::string& text, NoticeKind kind)>;

// A value or the status that says why there is none.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status status) : status_(std::move(status)) { assert(!status_.ok()); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  const T& value() const {
    assert(ok());
    return *value_;
  }
  T& value() {
    assert(ok());
    return *value_;
  }
  const T& operator*() const { return value(); }
  T& operator*() { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  T value_or(T fallback) const { return ok() ? *value_ : std::move(fallback); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace tarvik
