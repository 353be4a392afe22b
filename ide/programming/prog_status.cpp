/*
 * Turns the programmer's report stream into what the status window shows and into a verdict.
 * ReportDecoder parses serial bytes one at a time through a small state machine, or USB reads cut
 * into records. It updates the message, progress, percentage and checksum, and ends as Running,
 * Ended or Failed. ProgStatus::Wait pulls bytes from the link into a fresh decoder and copies its
 * fields to the window through sync. It stops on an end, a failure, a silence or a cleared
 * commandActive. Run does one such wait and, for the automatic sequence, sends the follow-up
 * commands in a fixed order, each only after the previous one succeeded.
 */
#include "ide/programming/prog_status.h"

#include <algorithm>

#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {

// Only exactly four characters count as an address or checksum; ParseHexAddress then decides
// whether they are hexadecimal.
std::optional<std::uint32_t> hexDigits(const std::string& s) {
  if (s.size() != 4) return std::nullopt;
  return ParseHexAddress(s);
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

// Sums 0xFF per byte and keeps 16 bits, so 0x0000..0x00FF gives 256*0xFF = 0xFF00, while
// 0x0000..0xFFFF wraps to 0x0000. An end below the start counts no bytes and gives 0.
std::uint16_t BlankChecksum(std::uint32_t start, std::uint32_t end) {
  const std::uint32_t count = end >= start ? end - start + 1 : 0;
  return static_cast<std::uint16_t>(0xFFu * count);
}

// ---- ReportDecoder -----------------------------------------------------------------

void ReportDecoder::Begin(std::uint32_t start, std::uint32_t end, bool blankCheck, bool direct) {
  *this = ReportDecoder{};
  // Every field, including result_ and carry_, was reset just above, so one decoder can be reused
  // for another stream.
  start_ = start;
  end_ = end;
  blank_ = blankCheck;
  direct_ = direct;
  progressMax = end >= start ? end - start : 0;
}

void ReportDecoder::showAddress(std::uint32_t address) {
  // Progress is the offset from the start, clamped to 0..progressMax. Start 0x1000, end 0x1FFF and
  // address 0x1800 give 0x800, and 204800/4095 shows "50%". An empty range shows 100%.
  const std::uint32_t done = address > start_ ? std::min(address - start_, progressMax) : 0;
  progress = done;
  const std::uint32_t percent = end_ <= start_ ? 100 : static_cast<std::uint32_t>(
                                                            std::uint64_t(done) * 100 / (end_ - start_));
  percentText = std::to_string(percent) + "%";
}

ReportDecoder::Result ReportDecoder::takeChecksum(const std::string& digits) {
  const auto v = hexDigits(digits);
  if (!v) return Result::Running;  // not a checksum: nothing to show
  checksum = static_cast<std::uint16_t>(*v);
  checksumText = "0x" + digits;
  // On a blank check the checksum must equal BlankChecksum of the range. This is the only place
  // that sets notBlank, which turns the verdict into CheckFailed rather than PartRefused.
  if (blank_) {
    if (*checksum != BlankChecksum(start_, end_)) {
      message = "Failed!";
      notBlank = true;
      shownSuccess = false;
      return result_ = Result::Failed;
    }
    message = "Success!";
    shownSuccess = true;
  }
  return Result::Running;
}

ReportDecoder::Result ReportDecoder::finalText(const std::string& text) {
  // A final text containing "Fail" fails the stream. Any other text counts as success and fills
  // the progress, but the stream keeps running until its end marker.
  if (text.find("Fail") != std::string::npos) {
    message = text;
    shownSuccess = false;
    return result_ = Result::Failed;
  }
  message = "Success!";
  shownSuccess = true;
  progress = progressMax;
  percentText = "100%";
  return Result::Running;
}

ReportDecoder::Result ReportDecoder::Feed(std::uint8_t byte) {
  // Once Ended or Failed, further input is ignored and the same result is returned.
  if (result_ != Result::Running) return result_;
  Result r = Result::Running;
  if (byte == '~') {
    // On '~', text after "00" becomes the message. Text after the checksum, or any text in direct
    // mode, is judged as a final text when longer than one character. All other collected text is
    // dropped, and parsing restarts in state 0.
    if (state_ == 11) message = text_;
    else if ((state_ == 10 || direct_) && text_.size() > 1) r = finalText(text_);
    state_ = 0;
    text_.clear();
    return r;
  }
  text_ += static_cast<char>(byte);
  switch (state_) {
    case 0:
      // The first two characters pick the record: "00" a message, "10" a run of four-digit
      // addresses, "70" the end of the stream.
      if (text_ == "00") state_ = 11, text_.clear();
      else if (text_ == "10") state_ = 1, text_.clear();
      else if (text_ == "70") return result_ = Result::Ended;
      break;
    case 1:
      if (text_.size() == 4) {
        const auto a = hexDigits(text_);
        text_.clear();
        if (a) {
          showAddress(*a);
          // Once an address reaches the end address, the next 11 characters carry the checksum,
          // and only their last four, from index 7, are taken.
          if (*a >= end_) state_ = 2;
        }
      }
      break;
    case 2:
      if (text_.size() == 11) {
        r = takeChecksum(text_.substr(7, 4));
        text_.clear();
        state_ = 10;
      }
      break;
    default: break;  // 10 and 11 collect up to the '~'
  }
  return r;
}

ReportDecoder::Result ReportDecoder::FeedRecord(const std::string& rec) {
  if (result_ != Result::Running) return result_;
  if (rec.size() < 3) return Result::Running;
  if (startsWith(rec, "~10")) {
    if (rec.size() >= 7) {
      if (const auto a = hexDigits(rec.substr(3, 4))) {
        showAddress(*a);
        if (*a >= end_ || (*a + 127 == end_ && message.find("Program") != std::string::npos))
          state_ = 2;
      }
    }
    return Result::Running;
  }
  if (startsWith(rec, "~00")) {
    message = rec.substr(3);
    if (state_ == 0) state_ = 1;
    return Result::Running;
  }
  if (startsWith(rec, "~70")) return result_ = Result::Ended;
  // The checksum's four digits start six characters after "SUM"; a record too short to hold them
  // is ignored.
  if (const auto at = rec.find("SUM"); at != std::string::npos) {
    return rec.size() >= at + 10 ? takeChecksum(rec.substr(at + 6, 4)) : Result::Running;
  }
  // The closing '~' of a text record is not part of what is shown.
  return finalText(rec.back() == '~' ? rec.substr(0, rec.size() - 1) : rec);
}

namespace {

bool isMarker(const std::string& s, std::size_t at) {
  return s.compare(at, 3, "~00") == 0 || s.compare(at, 3, "~10") == 0 || s.compare(at, 3, "~70") == 0;
}

}  // namespace

ReportDecoder::Result ReportDecoder::FeedUsb(const std::string& bytes) {
  carry_ += bytes;
  while (result_ == Result::Running && !carry_.empty()) {
    std::size_t len = 0;
    // Records are cut by their first three characters. "~10" is 7 long and waits until all 7 have
    // arrived, "~70" is 3, and "~00" runs up to the next '~'.
    if (carry_.size() >= 3 && carry_.compare(0, 3, "~10") == 0) {
      if (carry_.size() < 7) break;
      len = 7;
    } else if (carry_.size() >= 3 && carry_.compare(0, 3, "~70") == 0) {
      len = 3;
    } else if (carry_.size() >= 3 && carry_.compare(0, 3, "~00") == 0) {
      const std::size_t next = carry_.find('~', 3);
      if (next == std::string::npos) break;
      len = next;
    } else if (carry_.size() < 3 && carry_[0] == '~') {
      break;  // a marker may be on its way
    } else {
      // A text record ends with its '~' (unless that '~' begins a marker).
      const std::size_t next = carry_.find('~', 1);
      // A text record needs two characters after its '~' to tell a closing '~' from a marker.
      // "Verify Fail~~70" yields "Verify Fail~", then "~70"; in "Done~70" the '~' starts a marker,
      // so the record is just "Done".
      if (next == std::string::npos || carry_.size() < next + 3) break;
      len = isMarker(carry_, next) ? next : next + 1;
    }
    const std::string rec = carry_.substr(0, len);
    carry_.erase(0, len);
    FeedRecord(rec);
  }
  return result_;
}

ReportDecoder::Result ReportDecoder::Flush() {
  // Whatever is left is judged as one record, so a final text sent without its closing '~' still
  // counts.
  if (result_ == Result::Running && !carry_.empty()) FeedRecord(carry_);
  carry_.clear();
  return result_;
}

// ---- ProgStatus ----------------------------------------------------------------------

ProgStatus::ProgStatus(EmulatorLink& link, Prompts& prompts, StatusJob job)
    : link_(link), prompts_(prompts), job_(job) {
  progressMax = job.end >= job.start ? job.end - job.start : 0;
}

void ProgStatus::sync(const ReportDecoder& d) {
  message = d.message;
  // A checksum is added to checksums_ only when its text differs from the one shown, so the same
  // checksum reported twice in a row is kept once.
  if (!d.checksumText.empty() && d.checksumText != checksumText) {
    checksumText = d.checksumText;
    if (d.checksum) checksums_.push_back(*d.checksum);
  }
  progress = d.progress;
  percentText = d.percentText;
  changed();
}

namespace {

ProgOutcome failedReport(const ReportDecoder& d) {
  return ProgOutcome::Failed(d.notBlank ? ProgVerdict::CheckFailed : ProgVerdict::PartRefused);
}

ProgOutcome notTaken(Status status) {
  ProgOutcome o = ProgOutcome::Failed(ProgVerdict::Silent);
  o.status = std::move(status);
  return o;
}

}  // namespace

ProgOutcome ProgStatus::Wait(bool blankCheck, bool direct) {
  ReportDecoder d;
  d.Begin(job_.start, job_.end, blankCheck, direct);
  // The decoder starts from the window's current message, so a step label stays shown until the
  // stream replaces it.
  d.message = message;
  const bool usb = link_.isUsb();
  Waiter& w = link_.waiter();
  // With the defaults, 20 ticks of 1000 ms, 20 seconds without a byte end the wait; each received
  // byte restarts that count.
  const std::int64_t silence = std::int64_t(silenceTicks) * tickMs;
  std::int64_t last = w.nowMs();
  for (;;) {
    // CloseWindow clears commandActive, so closing the window mid-wait ends it as Cancelled.
    if (!link_.commandActive()) {
      message = title + " Failed!!!";
      changed();
      return ProgOutcome::Failed(ProgVerdict::Cancelled);
    }
    const Bytes got = link_.ReadAvailable(usb ? 30 : 256);
    if (!got.empty()) {
      last = w.nowMs();
      ReportDecoder::Result r = ReportDecoder::Result::Running;
      if (usb) r = d.FeedUsb(std::string(got.begin(), got.end()));
      else
        for (std::uint8_t b : got)
          if ((r = d.Feed(b)) != ReportDecoder::Result::Running) break;
      sync(d);
      if (d.checksum) checksum_ = d.checksum;
      if (r == ReportDecoder::Result::Ended) return ProgOutcome::Ok();
      if (r == ReportDecoder::Result::Failed) {
        // The rest of the stream would be taken for the next command's answer.
        if (usb)
          for (int i = 0; i < 64 && !link_.ReadAvailable(64).empty(); ++i) {
          }
        link_.DrainInput();
        return failedReport(d);
      }
      continue;
    }
    const std::int64_t quiet = w.nowMs() - last;
    // On USB, silence first flushes a record held in carry_. If that decides the stream, its
    // result is returned with the checksum kept.
    if (quiet >= silence && usb && d.Flush() != ReportDecoder::Result::Running) {
      sync(d);
      if (d.checksum) checksum_ = d.checksum;
      return d.result() == ReportDecoder::Result::Ended ? ProgOutcome::Ok() : failedReport(d);
    }
    if (quiet >= silence) {
      // Silence ends the wait: it counts as done only when the stream got as
      // far as a success or a checksum.
      return d.shownSuccess || d.checksum.has_value() ? ProgOutcome::Ok()
                                                      : ProgOutcome::Failed(ProgVerdict::Silent);
    }
    const int fd = link_.transport() ? link_.transport()->pollFd() : -1;
    // Waits at most one tick, or the silence still left, on the transport's poll descriptor when
    // there is one, so arriving bytes can end the wait early.
    w.waitFor(static_cast<int>(std::min<std::int64_t>(silence - quiet, tickMs)), fd);
  }
}

// One command of the automatic sequence, over the job's range, and its wait.
ProgOutcome ProgStatus::send(int op) {
  const Bytes frame =
      OtpCommandFrame(job_.memoryType, op, static_cast<std::uint16_t>(job_.start),
                      static_cast<std::uint16_t>(job_.end), job_.bytes.vcc, job_.bytes.vpp);
  // A frame the link would not take is Silent and carries the link's Status.
  if (Status sent = SendProgrammingFrame(link_, frame); !sent) return notTaken(std::move(sent));
  return Wait(false, false);
}

ProgOutcome ProgStatus::step(const std::string& label, int op) {
  message = label;
  changed();
  ProgOutcome o = send(op);
  message = label + (o ? "Success" : "error");
  changed();
  return o;
}

ProgOutcome ProgStatus::Run() {
  buttonsEnabled = false;
  changed();
  checksums_.clear();
  const int mt = job_.memoryType;
  // Erase-first applies only to the automatic operation on multi-time memory with the MTP erase
  // option. Its first stream is then checked as a blank part.
  const bool eraseFirst = !job_.prom && job_.op == kOpAuto && IsMultiTime(mt) && job_.options.mtpErase;
  const bool blank = !job_.prom && (eraseFirst || job_.op == kOpEraseMtp);
  // Operations from kOpSmart through kOpHardLock, chosen on their own, are judged by their final
  // text in any decoder state.
  const bool direct = !job_.prom && job_.op >= kOpSmart && job_.op <= kOpHardLock;
  ProgOutcome o = Wait(blank, direct);
  if (o && job_.op != kOpAuto) {
    if (job_.op == kOpReadProtect && !job_.prom) message += "Success";
    if (job_.op == kOpProgram && job_.beep) prompts_.beep();
  }
  if (o && job_.op == kOpAuto && !job_.prom) {
    Waiter& w = link_.waiter();
    if (eraseFirst) {
      // After the erase stream, the programmer is prepared again and, 200 ms later, sent the
      // programming command over the same range.
      if (Status prepared = PrepareProgrammer(link_, mt, job_.bytes); !prepared) {
        o = notTaken(std::move(prepared));
      } else {
        w.pause(200);
        o = send(kOpProgram);
      }
      if (!o) message += "error";
    }
    // The later steps run in the order SMART, LDC, read protection, hard lock, each only when
    // every earlier step succeeded. SMART and LDC are skipped for kMemPotp, and hard lock for
    // memory that is not multi-time.
    if (o && job_.options.smartOption && mt != kMemPotp) {
      w.pause(100);
      message = "Smart Option ...   ";
      changed();
      o = send(kOpSmart);
      message = o ? "Smart Option ... Success!" : "Smart Option ... Failed!";
      changed();
      // The window reports a SMART step that did not end as failed, whatever
      // ended it; its verdict says what the window says.
      if (o.verdict == ProgVerdict::Silent) o.verdict = ProgVerdict::PartRefused;
    }
    if (o && job_.options.ldcProtection && mt != kMemPotp) o = step("LDC Protection ...   ", kOpLdc);
    if (o && job_.options.readProtection) o = step("Read Protection ...   ", kOpReadProtect);
    if (o && job_.options.hardLock && IsMultiTime(mt)) o = step("Hard Lock ...   ", kOpHardLock);
    if (o && job_.beep) prompts_.beep();
  }
  // Only a successful outcome carries the checksum. A part refusal or a cancellation carries the
  // window's last message as its reason.
  if (o) o.checksum = checksum_;
  else if (o.verdict == ProgVerdict::PartRefused || o.verdict == ProgVerdict::Cancelled)
    o.reason = message;
  o.checksums = checksums_;
  outcome_ = o;
  buttonsEnabled = true;
  changed();
  return o;
}

void ProgStatus::CloseWindow() { link_.setCommandActive(false); }

StatusOutcome RunStatusJob(EmulatorLink& link, Prompts& prompts, const StatusJob& job,
                           const std::string& title, int silenceTicks, int tickMs,
                           const std::function<ProgStatus::Close(ProgStatus&)>& show) {
  ProgStatus status(link, prompts, job);
  status.title = title;
  status.silenceTicks = silenceTicks;
  status.tickMs = tickMs;
  ProgStatus::Close how = ProgStatus::Close::Closed;
  // Without a window the job runs to its end and counts as closed, so retry is set only by a
  // window closing with Continue.
  if (show) {
    how = show(status);
  } else {
    status.Run();
    status.CloseWindow();
  }
  StatusOutcome r;
  r.outcome = status.outcome();
  r.retry = how == ProgStatus::Close::Continue;
  return r;
}

}  // namespace tarvik
