// The command table and its handlers: each command's preconditions are
// checked before the link opens, each handler drives the dialogs' operations
// and returns its report; failed() turns an operation's verdict into one.
#include <unistd.h>

#include <filesystem>

#include "ide/korprog/commands.h"

namespace tarvik {

namespace {

using nlohmann::json;

// name, FILE, [START END], FILE is an image, --serial, dialog, operation, handler
constexpr CommandSpec kCommands[] = {
    {"program", true, false, true, true, ProgMemory::Otp, -1, &Korprog::program},
    {"read", true, true, false, false, ProgMemory::Otp, -1, &Korprog::read},
    {"checksum", false, true, false, false, ProgMemory::Otp, -1, &Korprog::checksum},
    {"verify", true, false, true, false, ProgMemory::Otp, -1, &Korprog::verify},
    {"blank", false, true, false, false, ProgMemory::Otp, -1, &Korprog::blank},
    {"erase", false, false, false, false, ProgMemory::Otp, kOpEraseMtp, &Korprog::direct},
    {"smart", false, false, false, false, ProgMemory::Otp, kOpSmart, &Korprog::direct},
    {"ldc", false, false, false, false, ProgMemory::Otp, kOpLdc, &Korprog::direct},
    {"protect", false, false, false, false, ProgMemory::Otp, kOpReadProtect, &Korprog::direct},
    {"lock", false, false, false, false, ProgMemory::Otp, kOpHardLock, &Korprog::direct},
    {"auto", true, false, true, true, ProgMemory::Otp, -1, &Korprog::autoProgram},
    {"prom-program", true, true, true, false, ProgMemory::Prom, -1, &Korprog::promProgram},
    {"prom-verify", false, true, false, false, ProgMemory::Prom, -1, &Korprog::promVerify},
    {"prom-read", true, true, false, false, ProgMemory::Prom, -1, &Korprog::promRead},
};

// Set by operate() as the reason for a refusal that left the dialog offering only the download, so
// the report says what happened and that the run should be repeated.
constexpr const char* kPodChanged = "the pod holds another family: its interface file was loaded, run again";

// Goes through Hex4, so a sum of 0xAB reads "0x00AB" with four digits.
std::string checksumText(std::uint16_t sum) { return "0x" + Hex4(sum); }

// ", checksum 0x1234" and its field, when there is one.
void addChecksum(CommandReport& r, const std::optional<std::uint16_t>& sum) {
  // With no checksum the report is left as it was, so callers can pass an optional that the
  // programmer may not have filled.
  if (!sum) return;
  r.text += ", checksum " + checksumText(*sum);
  r.fields["checksum"] = checksumText(*sum);
}

// "<n> bytes" and its field.
CommandReport bytesDone(std::uint32_t n) {
  // Status stays at the default kKorprogOk; callers append to text and fields.
  CommandReport r;
  r.text = std::to_string(n) + " bytes";
  r.fields["bytes"] = n;
  return r;
}

}  // namespace

// A linear scan for an exact match, returning the first entry. Nullptr for an unknown word, which
// the parser also uses to tell whether a word starts the next command.
const CommandSpec* FindCommand(const std::string& word) {
  for (const CommandSpec& c : kCommands)
    if (word == c.name) return &c;
  return nullptr;
}

// ---- before anything is sent

bool Korprog::parseCommands() {
  const std::vector<std::string>& w = o_.words;
  // i is advanced inside the body: each pass takes one command word and then only the arguments
  // that command's spec allows.
  for (std::size_t i = 0; i < w.size();) {
    Command c;
    c.spec = FindCommand(w[i]);
    if (!c.spec) {
      err_ << "korprog: unknown command \"" << w[i] << "\"\n";
      return false;
    }
    ++i;
    // An optional "device" or "memory" word right after checksum picks the checksum. Without it
    // memoryChecksum stays false, the device checksum; "checksum memory 0100 01FF" takes the
    // memory one over 0100-01FF.
    if (c.spec->handler == &Korprog::checksum && i < w.size() && (w[i] == "device" || w[i] == "memory"))
      c.memoryChecksum = w[i++] == "memory";
    if (c.spec->file) {
      // A word that is a command name counts as no file, so a file cannot be named like a command.
      if (i >= w.size() || FindCommand(w[i])) {
        err_ << "korprog: " << c.spec->name << " needs a FILE.hex\n";
        return false;
      }
      c.file = w[i++];
    }
    // A range is two words that are no command; the command names are no
    // hexadecimal numbers.
    if (c.spec->range && i < w.size() && !FindCommand(w[i])) {
      // Exactly two words are taken. "read out.hex 0100 verify" fails here because the word after
      // START is a command.
      if (i + 1 >= w.size() || FindCommand(w[i + 1])) {
        err_ << "korprog: " << c.spec->name << ": give START and END, or neither\n";
        return false;
      }
      c.startText = w[i];
      c.endText = w[i + 1];
      i += 2;
    }
    // Each command is checked as soon as it is parsed, so one bad command stops the whole run
    // before any command is sent.
    if (!checkCommand(c) || !checkRange(c)) return false;
    commands_.push_back(std::move(c));
  }
  return true;
}

// The emulator, the device and the files a command needs.
bool Korprog::checkCommand(Command& c) {
  const char* name = c.spec->name;
  const bool prom = c.spec->memory == ProgMemory::Prom;
  // Only PROM commands need the model's PROM capability; the device checks below apply only to OTP
  // commands.
  if (prom && !Capabilities(model_).promProgramming) {
    err_ << "korprog: " << name << ": the Dorn emulator programs no PROM\n";
    return false;
  }
  // A non-empty missingDevice_ means a device was named but not found in the list; this is
  // reported before the plainer "no device" error.
  if (!prom && !missingDevice_.empty()) {
    err_ << "korprog: " << name << ": the device " << missingDevice_ << " is not in " << ctx_->installRoot
         << "/include/dev/DeviceList.dat\n";
    return false;
  }
  if (!prom && !otp_->device()) {
    err_ << "korprog: " << name << ": no device to program: give --device NAME or --project "
         << "with a device of " << (ctx_->installRoot.empty() ? "the installation" : ctx_->installRoot)
         << "/include/dev/DeviceList.dat\n";
    return false;
  }
  // Only erase, smart, ldc, protect and lock have op >= 0 in the table. They are refused here when
  // the device's dialog does not enable the operation, rather than after the link opens.
  if (c.spec->op >= 0 && !otp_->enabled(c.spec->op)) {
    err_ << "korprog: " << name << ": not available for " << deviceText() << " (memory type "
         << otp_->device()->memoryType << ")\n";
    return false;
  }
  std::string why;
  // For program, verify, auto and prom-program the image is read now, so a bad or cut-short file
  // fails before anything is sent. checkRange relies on the image being non-empty, which Read
  // enforces.
  if (c.spec->readsImage && !c.image.Read(c.file, &why)) {
    err_ << "korprog: " << name << ": " << why << "\n";
    return false;
  }
  // Here FILE is the output of read or prom-read.
  if (!c.spec->readsImage && c.spec->file) {
    // A file written by read: its folder must be there before the part is read.
    std::error_code ec;
    const auto parent = std::filesystem::path(c.file).parent_path();
    // An empty parent means the current folder and is not checked. With ec, a failing is_directory
    // returns false instead of throwing, so an unreadable parent is reported as an invalid path.
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
      err_ << "korprog: " << name << ": Invalid path... (" << c.file << ")\n";
      return false;
    }
    // A file is replaced, a character device or FIFO written in place; a
    // folder, socket or block device is no place for a hex file.
    const auto type = std::filesystem::status(c.file, ec).type();
    using T = std::filesystem::file_type;
    // A file that does not exist yet gives not_found and passes, so read creates it.
    if (type == T::directory || type == T::socket || type == T::block) {
      err_ << "korprog: " << name << ": cannot save to " << c.file << ": it is a "
           << (type == T::directory ? "folder" : type == T::socket ? "socket" : "block device") << "\n";
      return false;
    }
  }
  return true;
}

bool Korprog::checkRange(Command& c) {
  const bool prom = c.spec->memory == ProgMemory::Prom;
  // With no range given, the dialog's current start and end edits are used and stored, so handlers
  // always have both texts.
  if (c.startText.empty()) {
    c.startText = dialog(c.spec->memory).startText;
    c.endText = dialog(c.spec->memory).endText;
  }
  const auto s = ParseHexAddress(c.startText), e = ParseHexAddress(c.endText);
  if (!s || !e) {
    err_ << "korprog: " << c.spec->name << ": Must be Hex value... (" << c.startText << " " << c.endText << ")\n";
    return false;
  }
  // PROM commands take 0000-FFFF. OTP commands take the device's range, capped at FFFF: for a
  // device of 0000-1FFF, "read x.hex 0100 2000" fails because 2000 > 1FFF.
  std::uint32_t lo = 0, hi = 0xFFFF;
  if (!prom) {
    const ProgrammerDevice* d = otp_->device();
    lo = static_cast<std::uint32_t>(d->startAddress);
    hi = std::min<std::uint32_t>(static_cast<std::uint32_t>(d->endAddress), 0xFFFF);
  }
  if (*e < *s || *s < lo || *e > hi) {
    err_ << "korprog: " << c.spec->name << ": Address out of range... (" << Hex4(*s) << "-" << Hex4(*e)
         << "; " << (prom ? std::string("the PROM commands") : deviceText()) << " take " << Hex4(lo) << "-"
         << Hex4(hi) << ")\n";
    return false;
  }
  c.start = *s;
  c.end = *e;
  if (c.spec->readsImage) {
    // Bytes outside the range would silently stay unprogrammed.
    const auto first = c.image.bytes.begin()->first, last = c.image.bytes.rbegin()->first;
    if (first < c.start || last > c.end) {
      err_ << "korprog: " << c.spec->name << ": " << c.file << " holds bytes at " << Hex4(first) << "-"
           << Hex4(last) << ", beyond " << Hex4(c.start) << "-" << Hex4(c.end) << "\n";
      return false;
    }
  }
  return true;
}

// ---- the operations

ProgDialogModel& Korprog::dialog(ProgMemory memory) {
  if (memory == ProgMemory::Prom) return *prom_;
  return *otp_;
}

ProgOutcome Korprog::operate(ProgMemory memory, int op, const std::string& start, const std::string& end) {
  ProgDialogModel& m = dialog(memory);
  // If the dialog refuses the selection (the operation is disabled or not allowed now), its
  // operation stays as it was. The check below then refuses without calling Ok().
  m.SelectOperation(op);
  if (m.operation() != op) return ProgOutcome::Refused("the operation is not available now");
  // Both edits are set only when start is given; operate() without a range, as in the downloads,
  // leaves the dialog's own range.
  if (!start.empty()) m.startText = start, m.endText = end;
  // Ok() runs the operation; an outcome converts to false on failure, and the handlers test it
  // that way.
  ProgOutcome done = m.Ok();
  // Another pod answered: the dialog loaded its files and offers only the
  // download now.
  if (!done && done.verdict == ProgVerdict::Refused && done.reason.empty() && op != kOpDownload &&
      m.operation() == kOpDownload)
    done.reason = kPodChanged;
  return done;
}

// Every failure defaults to kKorprogFailed; only an interrupt and the programmer's silence get
// their own statuses.
CommandReport Korprog::failed(ProgOutcome outcome, const std::string& fallback) {
  CommandReport r;
  r.status = kKorprogFailed;
  // An interrupt overrides whatever verdict the operation returned, so Ctrl+C is never reported as
  // a timeout or a lost link.
  if (interrupted_) {
    r.status = kKorprogInterrupted;
    r.text = "Ctrl+C (or SIGTERM) ended the wait";
    r.fields["reason"] = "interrupted";
    return r;
  }
  // The verdict that the switch uses is the one JudgedOnLink returns for link_, not the
  // operation's own.
  outcome = JudgedOnLink(link_, std::move(outcome));
  switch (outcome.verdict) {
    case ProgVerdict::LinkLost:
      r.text = "the link was lost";
      r.fields["reason"] = "link";
      break;
    case ProgVerdict::Silent:
      r.status = kKorprogTimeout;
      r.text = "the programmer fell silent";
      r.fields["reason"] = "timeout";
      break;
    case ProgVerdict::CheckFailed:
      r.text = "the part is not blank after the erase";
      r.fields["reason"] = "part";
      break;
    case ProgVerdict::PartRefused:
    case ProgVerdict::Cancelled:  // "Close" said so in the window
      r.text = outcome.reason;
      r.fields["reason"] = "part";
      break;
    case ProgVerdict::Refused:
    case ProgVerdict::Ok:
      // Ok falls in here too. The fallback text (e.g. "Copy error...") covers a failure for which
      // the dialog gave no message.
      r.text = outcome.reason.empty() ? fallback : FlatMessageText(outcome.reason);
      r.fields["reason"] = "refused";
      break;
  }
  return r;
}

std::optional<ProgImage> Korprog::readBack(std::uint32_t start, std::uint32_t end, CommandReport& why) {
  // Copy loads the part's start..end into the dialog's buffer; the save below writes that buffer
  // to a file that is then read as an image.
  if (ProgOutcome copied = operate(ProgMemory::Otp, kOpCopy, Hex4(start), Hex4(end)); !copied) {
    why = failed(std::move(copied), "Copy error...");
    return std::nullopt;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "korprog.XXXXXX").string();
  // mkstemp creates the file and its unique name. The descriptor is closed because SaveProgramFile
  // writes the file by name.
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    why = CommandReport::Failed("cannot make a temporary file");
    return std::nullopt;
  }
  ::close(fd);
  bool saving = false;
  ProgOutcome saved = SaveProgramFile(*ctx_, tmpl, start, end, saving);
  ProgImage img;
  std::string error;
  // An unreadable saved file becomes a Refused outcome carrying Read's message, so failed()
  // reports it like the save's own errors.
  if (saved && !img.Read(tmpl, &error)) saved = ProgOutcome::Refused(error);
  ::unlink(tmpl.c_str());
  if (!saved) {
    why = failed(std::move(saved), "Memory save fail...");
    return std::nullopt;
  }
  return img;
}

// ---- the handlers

CommandReport Korprog::program(Command& c) { return programPart(c, false); }
CommandReport Korprog::autoProgram(Command& c) { return programPart(c, true); }

// With a serial counter, a number is taken and written into a copy of the image, and that copy
// goes to a temporary file. prompts_.openAnswer answers the download's file dialog with that file
// or with FILE. Then program or auto runs over the command's range.
CommandReport Korprog::programPart(Command& c, bool automatic) {
  CommandReport r;
  std::optional<std::uint64_t> number;
  std::string image = c.file;
  TempImage held;  // the patched image, until the download read it
  if (counter_) {
    std::string why;
    number = counter_->Take(&why);
    // Take failing leaves no number to hand back.
    if (!number) return CommandReport::Failed(why);
    ProgImage patched = c.image;
    for (const auto& [address, value] : serialCells(*number)) patched.bytes[address] = value;
    std::string text;
    // Text fails for addresses above FFFF and write fails on I/O; either way image is empty and
    // why holds the reason.
    image = patched.Text(&text, &why) ? held.write(text, &why) : std::string();
    if (image.empty()) {
      r = CommandReport::Failed("cannot write the image with its serial number: " + why);
      // Nothing has been sent yet, so the number is returned unused.
      handBack(*number, r);
      return r;
    }
    r.fields["serial"] = *number;
  }
  prompts_.openAnswer = image;
  ProgOutcome done = operate(ProgMemory::Otp, kOpDownload);
  // Released after the download, whether it succeeded or not; the dialog has already read the
  // file.
  held.release();  // the download has read it
  if (!done) {
    r = failed(std::move(done), "Download fail...");
  } else {
    done = operate(ProgMemory::Otp, automatic ? kOpAuto : kOpProgram, c.startText, c.endText);
    if (!done) r = failed(done, automatic ? "Auto programming error..." : "Programming error...");
  }
  if (!done) {
    // Spent once the program operation went to the part; handed back when
    // nothing was sent.
    if (number && done.sent) {
      partNumber_ = number;
      spoil(*number, r);
    } else if (number) {
      handBack(*number, r);
    }
    return r;
  }
  if (number) partNumber_ = number, partSpoiled_ = false;
  // Cleared when there is no counter, so a later verify does not expect serial bytes from an
  // earlier program.
  serialBytes_ = number ? serialCells(*number) : std::map<std::uint32_t, std::uint8_t>{};
  // The serial field set above survives the replacement of r by bytesDone.
  json fields = std::move(r.fields);
  // Counts the range, not the image: 0000-07FF gives "2048 bytes".
  r = bytesDone(c.end - c.start + 1);
  r.fields.update(fields);
  // The automatic sequence shows the erase's checksum first (with "erase")
  // and the options' after the programming's.
  if (!automatic) {
    addChecksum(r, done.checksum);
  } else {
    // With the MTP erase option on a multi-time device, checksums[0] is the erase's, so the
    // programming's checksum is at index 1; otherwise it is at index 0. The bound check below
    // skips a shorter list.
    const std::size_t at = otp_->options().mtpErase && IsMultiTime(otp_->device()->memoryType) ? 1 : 0;
    if (at < done.checksums.size()) addChecksum(r, done.checksums[at]);
  }
  if (number) r.text += ", serial " + std::to_string(*number);
  return r;
}

// read and prom-read: the range copied into the buffer, then saved to the file.
CommandReport Korprog::saveRange(Command& c, ProgMemory memory) {
  // The checksum in the report is the one Copy returned; the save only writes the buffer, which
  // prompts_.saveAnswer directs to FILE.
  ProgOutcome copied = operate(memory, kOpCopy, c.startText, c.endText);
  if (!copied) return failed(std::move(copied), "Copy error...");
  prompts_.saveAnswer = c.file;
  if (ProgOutcome saved = operate(memory, kOpSave, c.startText, c.endText); !saved)
    return failed(std::move(saved), "Memory save fail...");
  CommandReport r = bytesDone(c.end - c.start + 1);
  r.text += " to " + c.file;
  r.fields["file"] = c.file;
  addChecksum(r, copied.checksum);
  return r;
}

CommandReport Korprog::read(Command& c) { return saveRange(c, ProgMemory::Otp); }
CommandReport Korprog::promRead(Command& c) { return saveRange(c, ProgMemory::Prom); }

CommandReport Korprog::checksum(Command& c) {
  // Whichever checksum is chosen, it is read over the command's range, which checkRange has
  // already filled in.
  const int op = c.memoryChecksum ? kOpVerifyMemory : kOpVerifyDevice;
  const ProgOutcome done = operate(ProgMemory::Otp, op, c.startText, c.endText);
  if (!done) return failed(done, c.memoryChecksum ? "Verify memory checksum error..." : "Verify OTP checksum error...");
  const char* which = c.memoryChecksum ? "memory" : "device";
  CommandReport r;
  r.fields["which"] = which;
  // A successful operation without a checksum still fails the command, since there is nothing to
  // report.
  if (!done.checksum) {
    r.status = kKorprogFailed;
    r.text = std::string("the programmer reported no ") + which + " checksum";
    return r;
  }
  r.text = std::string(which) + " checksum " + checksumText(*done.checksum) + " (" + c.startText + "-" + c.endText + ")";
  r.fields["checksum"] = checksumText(*done.checksum);
  return r;
}

CommandReport Korprog::verify(Command& c) {
  CommandReport r;
  const auto part = readBack(c.start, c.end, r);
  if (!part) return r;
  std::uint32_t compared = 0;
  // The serial bytes of the last program or auto are laid over the file's image, so a part with
  // its number written verifies against the same FILE.
  ProgImage image = c.image;
  for (const auto& [address, value] : serialBytes_) image.bytes[address] = value;
  for (const auto& [address, wrote] : image.bytes) {
    // Serial cells may lie outside the range and are skipped; the file's own bytes were already
    // bounded by checkRange.
    if (address < c.start || address > c.end) continue;
    // A cell missing from the read-back counts as erased (0xFF). The first mismatch ends the
    // verify with that address and both values.
    const std::uint8_t got = part->At(address).value_or(0xFF);
    ++compared;
    if (got != wrote) {
      r = CommandReport::Failed("at 0x" + Hex4(address) + ": wrote " + HexText(wrote, 2) + ", read " + HexText(got, 2));
      r.fields["address"] = "0x" + Hex4(address);
      r.fields["wrote"] = HexText(wrote, 2);
      r.fields["read"] = HexText(got, 2);
      return r;
    }
  }
  // The part's own checksum must agree with what was read.
  const ProgOutcome done = operate(ProgMemory::Otp, kOpVerifyDevice, Hex4(c.start), Hex4(c.end));
  if (!done) return failed(done, "Verify OTP checksum error...");
  // The expected sum covers every address in the range, with 0xFF for empty cells. A range of 256
  // empty cells sums to 0xFF00.
  const std::uint16_t expected = part->Sum(c.start, c.end);
  if (!done.checksum || *done.checksum != expected)
    return CommandReport::Failed("device checksum " + (done.checksum ? checksumText(*done.checksum) : "missing") +
                                 ", the bytes read sum to " + checksumText(expected));
  // A fresh report replaces r; readBack left it untouched on success.
  r = CommandReport{};
  r.text = std::to_string(compared) + " bytes";
  r.fields["bytes"] = compared;
  addChecksum(r, expected);
  return r;
}

CommandReport Korprog::blank(Command& c) {
  CommandReport r;
  const auto part = readBack(c.start, c.end, r);
  if (!part) return r;
  // Every address in the range is checked, not only those the file holds. The end is at most FFFF,
  // so the loop cannot wrap.
  for (std::uint32_t a = c.start; a <= c.end; ++a) {
    const std::uint8_t v = part->At(a).value_or(0xFF);
    if (v != 0xFF) {
      r = CommandReport::Failed("at 0x" + Hex4(a) + ": holds " + HexText(v, 2));
      r.fields["address"] = "0x" + Hex4(a);
      r.fields["read"] = HexText(v, 2);
      return r;
    }
  }
  r = bytesDone(c.end - c.start + 1);
  r.text += " blank";
  return r;
}

// erase, smart, ldc, protect, lock: the dialog's function, as chosen there.
CommandReport Korprog::direct(Command& c) {
  // The function entry supplies the title shown on success and the error text used when the dialog
  // gave none.
  const ProgFunction* f = FindOtpFunction(c.spec->op);
  const ProgOutcome done = operate(ProgMemory::Otp, c.spec->op, c.startText, c.endText);
  if (!done) return failed(done, f->error);
  CommandReport r;
  r.text = f->title;
  // Only an erase reports a checksum worth reading: the blank part's.
  if (c.spec->op == kOpEraseMtp && done.checksum) {
    r.text = "blank checksum " + checksumText(*done.checksum);
    r.fields["checksum"] = checksumText(*done.checksum);
  }
  return r;
}

CommandReport Korprog::promProgram(Command& c) {
  // No serial number here: FILE itself answers the PROM download's file dialog, then the program
  // runs over the range.
  prompts_.openAnswer = c.file;
  if (ProgOutcome loaded = operate(ProgMemory::Prom, kOpDownload); !loaded)
    return failed(std::move(loaded), "Download fail...");
  const ProgOutcome done = operate(ProgMemory::Prom, kOpProgram, c.startText, c.endText);
  if (!done) return failed(done, "Programming error...");
  CommandReport r = bytesDone(c.end - c.start + 1);
  addChecksum(r, done.checksum);
  return r;
}

CommandReport Korprog::promVerify(Command& c) {
  // The PROM's checksum and the loaded memory's checksum are read over the same range. Both must
  // be present and equal, so a missing one fails the command even when both operations succeeded.
  const ProgOutcome device = operate(ProgMemory::Prom, kOpVerifyDevice, c.startText, c.endText);
  if (!device) return failed(device, "Verify PROM checksum error...");
  const ProgOutcome memory = operate(ProgMemory::Prom, kOpVerifyMemory, c.startText, c.endText);
  if (!memory) return failed(memory, "Verify memory checksum error...");
  const auto part = device.checksum, held = memory.checksum;
  if (!part || !held || *part != *held)
    return CommandReport::Failed("PROM checksum " + (part ? checksumText(*part) : std::string("missing")) +
                                 ", memory checksum " + (held ? checksumText(*held) : std::string("missing")));
  CommandReport r;
  r.text = "checksum " + checksumText(*part);
  r.fields["checksum"] = checksumText(*part);
  return r;
}

}  // namespace tarvik
