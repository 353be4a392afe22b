/*
 * Runs a firmware update of the emulator over the link. A frame switches the emulator into its
 * loader, and the link is closed, waited out and reopened, at the loader baud on a serial port.
 * The loader then gets an erase frame and its status replies are polled; the image goes out in
 * fixed-size blocks, and a finish frame carries the size and CRC before the verdict is read.
 * Progress is kept in the memo, panel and gauge members and passed to the matching callbacks.
 * FormClose sets closed_, which every send and wait checks, so closing the form stops the update
 * at its next step.
 */
#include "ide/link/firmware.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ide/link/emulator_link.h"
#include "ide/link/protocol.h"

namespace tarvik {

namespace fs = std::filesystem;

namespace {

constexpr int kLoaderBaud = 115200;
// The loader needs this long after the switch before it takes frames
// (on USB the emulator comes back as a new device meanwhile).
constexpr int kSwitchSteps = 40, kSwitchStepMs = 100;
constexpr int kPollMs = 100, kErasePollMs = 600;
constexpr int kVerdictRetryMs = 1000;

// Matches exactly three characters spelling USB in any case; every other port name counts as
// serial and is switched to the loader baud.
bool isUsbName(const std::string& name) {
  return name.size() == 3 && (name[0] == 'U' || name[0] == 'u') && (name[1] == 'S' || name[1] == 's') &&
         (name[2] == 'B' || name[2] == 'b');
}

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

// The verdict goes in parentheses, followed by the instruction to push the reset button, since the
// emulator is left in its loader.
std::string FailedUpdateText(const std::string& verdict) {
  return "The firmware was not updated (" + verdict +
         ").\nThe emulator stays in its loader: Push Reset button.";
}

// Panel texts start as their bare labels; index 0 holds the file, 1 the size and 2 the CRC,
// matching the setPanel calls below.
FirmwareUpdate::FirmwareUpdate(EmulatorLink& link) : link_(link) {
  panels_ = {fwtext::kPanelFile, fwtext::kPanelSize, fwtext::kPanelCrc};
}

void FirmwareUpdate::addMemo(const std::string& line) {
  memo_.push_back(line);
  if (onMemo) onMemo(line);
}

void FirmwareUpdate::setPanel(int index, const std::string& text) {
  panels_[static_cast<std::size_t>(index)] = text;
  if (onPanel) onPanel(index, text);
}

void FirmwareUpdate::setGauge(bool visible, std::size_t maximum, std::size_t position) {
  gauge_ = {visible, maximum, position};
  if (onGauge) onGauge(gauge_);
}

void FirmwareUpdate::message(const std::string& caption, const std::string& text, NoticeKind kind) {
  if (onMessage) onMessage(caption, text, kind);
}

void FirmwareUpdate::FormShow() {
  closed_ = false;
  // Opens only when no port is open; a failed open adds a memo line but leaves the form usable.
  if (!link_.portOpen() && !openLink()) addMemo(fwtext::kPortOpenError);
}

bool FirmwareUpdate::openLink() {
  const Status opened = link_.OpenLink();
  for (const std::string& text : opened.notices)
    message(link_.applicationTitle(), text, NoticeKind::Error);
  return opened.ok();
}

void FirmwareUpdate::FormClose() {
  closed_ = true;
  // The switch wait runs with commandActive clear: wake it as well.
  if (running_) link_.waiter().wake();
  link_.CloseLink();
}

bool FirmwareUpdate::sendFrame(const Bytes& frame) {
  if (closed_) return false;
  // After a close nothing more is sent, so each later step fails at its first frame.
  return link_.SendFrameWithResync(frame).ok();
}

// Pauses steps times ms with events processed in between, e.g. 40 × 100 ms for the loader switch;
// a close ends the loop early, adds a memo line and returns false.
bool FirmwareUpdate::waitSteps(int steps, int ms) {
  for (int i = 0; i < steps; ++i) {
    if (closed_) break;
    link_.Pause(ms);
    link_.waiter().processEvents();
  }
  if (!closed_) return true;
  addMemo(fwtext::kStoppedByClose);
  return false;
}

bool FirmwareUpdate::LoadImage(const std::string& path, Bytes& image) {
  std::error_code ec;
  // The size is taken before reading, so empty or oversized files are refused without opening
  // them.
  const auto size = fs::file_size(path, ec);
  if (ec) {
    addMemo("Cannot read " + baseName(path) + ": " + ec.message());
    return false;
  }
  if (size == 0) {
    addMemo(fwtext::kEmptyFile);
    return false;
  }
  if (size > loader::kMaxImageSize) {
    addMemo(std::string(fwtext::kTooLarge) + " (" + std::to_string(size) + " bytes)");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  image.assign(static_cast<std::size_t>(size), 0);
  // The read fails when the file shrank, and a byte left after the expected size means it grew.
  if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size)) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    // The file changed under us: better no update than a partial image.
    addMemo("Cannot read " + baseName(path) + ": it changed while being read");
    image.clear();
    return false;
  }
  return true;
}

bool FirmwareUpdate::Update(const std::string& path) {
  if (running_) return false;
  setPanel(0, fwtext::kChosenFile + baseName(path));
  if (!link_.portOpen()) {
    setPanel(0, fwtext::kClosedPort);
    return false;
  }
  // Refused before the emulator is switched into its loader, where a
  // refusal would leave it waiting for the reset button.
  Bytes image;
  if (!LoadImage(path, image)) return false;

  // Clears commandActive and running_ on every return path below, including early failures.
  struct Running {
    FirmwareUpdate& u;
    ~Running() {
      u.link_.setCommandActive(false);
      u.running_ = false;
    }
  } running{*this};
  running_ = true;
  link_.setCommandActive(true);
  // The steps must run in this order: the loader only takes erase and write frames after the
  // switch, and writing needs an erased flash.
  if (!PrepareFirmwareUpdate()) return false;
  if (closed_) {
    addMemo(fwtext::kStoppedByClose);
    return false;
  }
  link_.setCommandActive(true);  // the link was reopened, which cleared it
  if (!EraseFirmwareFlash()) return false;
  return WriteFirmwareImage(image);
}

bool FirmwareUpdate::PrepareFirmwareUpdate() {
  // The info command with the loader code makes the emulator leave its firmware; the link is
  // closed right after because the old connection no longer serves.
  const Bytes data{wire::kInfoFirmwareLoader, 0, 0, 0, 0, 0};
  if (!sendFrame(EmulatorLink::BuildFrame(0, 0, wire::kCmdDornInfo, data))) {
    addMemo(fwtext::kInitializeError);
    return false;
  }
  link_.CloseLink();
  if (!isUsbName(link_.portSettings.portName)) link_.portSettings.baudRate = kLoaderBaud;
  if (!waitSteps(kSwitchSteps, kSwitchStepMs)) return false;
  // The result is ignored on purpose so that a failed reopen surfaces as a failed erase frame with
  // its own memo.
  openLink();  // a failure shows as the erase frame's failure
  return true;
}

bool FirmwareUpdate::EraseFirmwareFlash() {
  if (!sendFrame(loader::BuildFrame(0, loader::kOpErase, nullptr, 0))) {
    addMemo(fwtext::kEraseFail);
    return false;
  }
  Waiter& w = link_.waiter();
  // eraseLimitMs bounds the whole erase, not a single poll.
  const std::int64_t deadline = w.nowMs() + eraseLimitMs;
  int interval = kPollMs;
  // Each pass checks for a close, a closed port and the deadline before it pauses and reads. A
  // short reply or an unlisted status is skipped and polling goes on.
  for (;;) {
    w.processEvents();
    if (closed_) {
      addMemo(fwtext::kStoppedByClose);
      return false;
    }
    if (!link_.portOpen()) {
      addMemo(fwtext::kEraseLinkClosed);
      return false;
    }
    if (w.nowMs() >= deadline) {
      addMemo("Flash erase stopped: no answer within " + std::to_string(eraseLimitMs / 1000) + " s");
      return false;
    }
    link_.Pause(interval);
    const Bytes reply = link_.ReadReply(loader::kReplyLength, WaitPolicy::Standard);
    if (reply.size() != loader::kReplyLength) continue;
    const std::uint32_t status = loader::ReplyStatus(reply);
    switch (status) {
      case loader::kEraseStart:
        addMemo(std::string(loader::StatusText(status)));
        // While the erase runs, polls space out to 600 ms; from the blank check on they return to
        // 100 ms.
        interval = kErasePollMs;
        break;
      case loader::kBlankCheck:
        addMemo(std::string(loader::StatusText(status)));
        interval = kPollMs;
        break;
      case loader::kEraseSuccess:
        addMemo(std::string(loader::StatusText(status)));
        return true;
      case loader::kEraseError:
      case loader::kBlankCheckError:
        addMemo(std::string(loader::StatusText(status)));
        return false;
      default:
        break;
    }
  }
}

bool FirmwareUpdate::WriteFirmwareImage(const std::string& path) {
  Bytes image;
  if (!LoadImage(path, image)) return false;
  return WriteFirmwareImage(image);
}

bool FirmwareUpdate::WriteFirmwareImage(const Bytes& image) {
  const std::size_t size = image.size();
  if (size == 0 || size > loader::kMaxImageSize) {
    addMemo(size == 0 ? fwtext::kEmptyFile : fwtext::kTooLarge);
    return false;
  }
  const std::uint16_t crc = loader::Crc16Arc(image);
  char crcText[16];
  // The 16-bit CRC is printed zero-padded to eight hex digits, e.g. 0x1A2B shows as 00001A2B.
  std::snprintf(crcText, sizeof crcText, "%08X", static_cast<unsigned>(crc));
  setPanel(1, fwtext::kPanelSize + std::to_string(size));
  setPanel(2, fwtext::kPanelCrc + std::string(crcText));
  // An image of two and a half blocks gives blocks 2 and rest half a block; the full blocks go out
  // in the loop and the rest in the frame after it.
  const std::size_t blocks = size / loader::kBlockSize, rest = size % loader::kBlockSize;
  setGauge(true, size, 0);
  link_.Pause(10);
  // Hides the gauge but keeps its last position in gauge_.
  auto fail = [&](const char* text) {
    addMemo(text);
    setGauge(false, size, gauge_.position);
    return false;
  };

  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t offset = k * loader::kBlockSize;
    // Each block is written at the image base plus its offset in the file.
    const auto address = static_cast<std::uint32_t>(loader::kImageBase + offset);
    if (!sendFrame(loader::BuildFrame(address, loader::kOpWrite, image.data() + offset,
                                      loader::kBlockSize)))
      return fail(fwtext::kDownloadFail);
    // The gauge shows the offset of the block just sent, so it reaches size only after the last
    // frame.
    setGauge(true, size, offset);
  }
  link_.Pause(50);
  // The last frame carries the rest, and no payload when there is none.
  const std::size_t offset = blocks * loader::kBlockSize;
  if (!sendFrame(loader::BuildFrame(static_cast<std::uint32_t>(loader::kImageBase + offset),
                                    loader::kOpWrite, image.data() + offset, rest)))
    return fail(fwtext::kDownloadFail);

  setGauge(true, size, size);
  link_.Pause(10);
  // The first four bytes hold the size, most significant first, followed by the CRC high byte and
  // then its low byte.
  const std::uint8_t finish[loader::kFinishPayload] = {
      static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
      static_cast<std::uint8_t>(size >> 8),  static_cast<std::uint8_t>(size),
      static_cast<std::uint8_t>(crc >> 8),   static_cast<std::uint8_t>(crc)};
  if (!sendFrame(loader::BuildFrame(0, loader::kOpFinish, finish, sizeof finish)))
    return fail(fwtext::kChecksumError);

  // The loader checks the whole flash before it answers: a late verdict gets
  // a second, longer chance. A short answer is no verdict: the whole answer
  // is read afresh after the pause.
  Bytes reply = link_.ReadReply(loader::kReplyLength, WaitPolicy::Standard);
  if (reply.size() < loader::kReplyLength) {
    link_.Pause(kVerdictRetryMs);
    reply = link_.ReadReply(loader::kReplyLength, WaitPolicy::Standard);
  }
  bool ok = false;
  std::string verdict = fwtext::kNoVerdict;
  // Without a whole reply the verdict stays kNoVerdict and ok stays false.
  if (reply.size() == loader::kReplyLength) {
    const std::uint32_t status = loader::ReplyStatus(reply);
    const std::string_view text = loader::StatusText(status);
    if (!text.empty()) {
      verdict = std::string(text);
      addMemo(verdict);
    } else {
      // A status with no known text is shown as reply bytes 7 to 10 in hex.
      char buf[48];
      std::snprintf(buf, sizeof buf, "unknown answer %02X %02X %02X %02X", reply[7], reply[8],
                    reply[9], reply[10]);
      verdict = buf;
    }
    // Success is decided by the status alone, whatever text was found for it.
    ok = loader::IsFinishSuccess(status);
  }
  setGauge(true, size, size);
  link_.waiter().processEvents();
  // The result is reported through onMessage; a failure names the verdict through
  // FailedUpdateText.
  if (ok)
    message(fwtext::kDoneCaption, fwtext::kDoneText, NoticeKind::Information);
  else
    message(fwtext::kFailedCaption, FailedUpdateText(verdict), NoticeKind::Warning);
  setGauge(false, size, size);
  return ok;
}

}  // namespace tarvik
