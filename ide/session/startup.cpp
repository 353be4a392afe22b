/*
 * Brings an emulator up for a debug session and loads it. StartSession runs the steps in order:
 * open the port, detect the emulator and its baud rate, load EOS/EID system files that differ from
 * the loaded ones, set the target supply, download the image, then set clock range and flash mode
 * and reset the target. DownloadImage reads and packs the whole file first (packImage), then
 * prepares the emulator for session or OTP images, erases flash when needed and sends the lines
 * (sendLines), which fill stats_. Each failure is told to the user through prompts_ before false
 * is returned. ActiveScope is held around each exchange with the link.
 */
#include "ide/session/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "ide/link/protocol.h"
#include "ide/link/registers/register_access.h"
#include "ide/prompts/notices.h"
#include "ide/workspace/paths.h"
#include "tools/common/hexrec.h"

namespace tarvik {

namespace {

using wire::kBaudRates;
namespace rec = kor::hex;

bool startsWith(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// Only ASCII letters are changed; other bytes pass through.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A start past the end gives an empty string instead of letting substr throw.
std::string sub(const std::string& s, std::size_t pos, std::size_t n) {
  return pos < s.size() ? s.substr(pos, n) : std::string();
}

// Zero-padded upper-case hex at least `digits` wide, so (0x10000, 5) gives "10000".
std::string hexWord(std::uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

}  // namespace

// The link reports a bank fill whose answer is wrong; the user is told here.
static bool initBankTelling(EmulatorLink& link, Prompts& prompts, int bank) {
  // Only models without banked program memory get a message, and only for a wrong answer; other
  // failures just return false. Any bank other than 4 is named "Bank5".
  const Status filled = link.InitMemoryBank(bank);
  if (!filled && !Capabilities(link.model()).bankedProgram && filled.detail == EmulatorLink::kWrongAnswer)
    prompts.message(link.applicationTitle(),
                    bank == 4 ? "Memory initial error! - Bank4" : "Memory initial error! - Bank5",
                    PromptIcon::Error);
  return filled.ok();
}

// The device prefixes are copied here so that DownloadEos and DownloadEid can use them even when
// PrepareSystemFiles does not run.
Startup::Startup(EmulatorLink& link, Prompts& prompts, StartupSettings s, RegisterModel* device)
    : settings(std::move(s)), link_(link), prompts_(prompts), device_(device) {
  if (device_) {
    eosPrefix_ = device_->eosPrefix;
    eidPrefix_ = device_->eidPrefix;
  }
}

void Startup::message(const std::string& caption, const std::string& text, PromptIcon icon) {
  prompts_.message(caption, text, icon, PromptButtons::Ok);
}

// Warnings go to onWarning when it is set, else to a message box.
void Startup::warn(const std::string& text) {
  if (onWarning)
    onWarning(text);
  else
    message("Warning", text, PromptIcon::Warning);
}

std::string Startup::findSystemFile(const std::string& name) const {
  // An empty result means the file was not found; callers check for it.
  if (settings.systemDir.empty() || name.empty()) return {};
  return FindFileNoCase(JoinPath(settings.systemDir, name));
}

// ---------------------------------------------------------------- detection

int Startup::DetectEmulator() {
  // Over USB there is no rate search; pending input is drained and detection succeeds.
  if (Capabilities(link_.model()).usb && link_.isUsb()) {
    link_.DrainInput();
    return kDetectOk;
  }
  ActiveScope scope(link_);
  // The configured rate is kept so the port can be put back on it after the search.
  const int configured = link_.portSettings.baudRate;
  // Closing the port clears commandActive; every reopen sets it again.
  auto reopenAt = [&](int rate) {
    link_.CloseLink();
    link_.portSettings.baudRate = rate;
    const bool ok = ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink());
    link_.setCommandActive(true);
    return ok;
  };

  Result<EmulatorIdReply> id = link_.QueryEmulatorId();
  if (!id) {
    int answered = 0;
    // Each rate of kBaudRates is tried in order, and the first that answers wins. A rate whose
    // port fails to open is skipped.
    for (int rate : kBaudRates) {
      if (!reopenAt(rate)) continue;
      link_.waiter().processEvents();
      id = link_.QueryEmulatorId();
      if (id) {
        answered = rate;
        break;
      }
    }
    // No rate answered, so the port goes back to the configured rate.
    if (!id) {
      reopenAt(configured);
      return kDetectNoAnswer;
    }
    link_.Pause(link_.pauses().rateFoundMs);
    // The emulator answered at another rate and is asked to switch to the configured one. If it
    // refuses, the port is reopened at each rate in turn and the request is repeated.
    if (answered != configured) {
      bool accepted = link_.SetEmulatorBaud(configured).ok();
      for (std::size_t i = 0; !accepted && i < std::size(kBaudRates); ++i) {
        link_.CloseLink();
        link_.Pause(link_.pauses().rateReopenMs);
        link_.portSettings.baudRate = kBaudRates[i];
        if (!ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink())) {
          message("error", "Commport open error...", PromptIcon::Error);
          // Breaking here leaves accepted false, so detection ends with no answer.
          break;
        }
        link_.setCommandActive(true);
        accepted = link_.SetEmulatorBaud(configured).ok();
      }
      if (!accepted) {
        reopenAt(configured);
        return kDetectNoAnswer;
      }
      // After the emulator accepts, the port must follow it to the configured rate.
      if (!reopenAt(configured)) return kDetectNoAnswer;
    }
  }

  // The answer must name the configured model. Firmware answering a generic
  // "KOR..." name passes for any model but Ardo; another model's name does not
  // (its addresses and program counters are read differently).
  const int model = link_.model();
  const auto& names = link_.options.identity.modelNames;
  const std::string& name = id->modelName;
  // A model outside the names table never matches by name; for example, -1 fails here.
  bool match = model >= 0 && model < static_cast<int>(names.size()) && name == names[static_cast<std::size_t>(model)];
  if (!match && Capabilities(model).genericModelName) match = startsWith(name, "KOR");
  return match ? kDetectOk : kDetectOtherModel;
}

// ---------------------------------------------------------------- system files

bool Startup::PrepareSystemFiles() {
  // Reset so that a failure reports nothing loaded. It becomes true just before a download is
  // attempted, and StartSession passes it on.
  systemFilesLoaded_ = false;
  // Built-in system files need no loading and count as loaded.
  if (Capabilities(link_.model()).builtInSystemFiles) {
    systemFilesLoaded_ = true;
    return true;
  }
  ActiveScope scope(link_);
  const Result<EmulatorVersionReply> answer = link_.QueryEmulatorVersion();
  // At least seven characters are needed: position 3 gives the family digit and 4..6 the loaded
  // EOS version.
  if (!answer || answer->versionText.size() < 7) {
    // Not silent: the caller would otherwise stop without saying why.
    message("error",
            "Communication error.\r\nCheck your commport(" + link_.portSettings.portName + ")...",
            PromptIcon::Error);
    return false;
  }
  const EmulatorVersionReply& ver = *answer;
  const std::string target = link_.ReadTargetId().value_or({});
  // Kind 2, family 3 and sub-version "A" give "S23A" for EOS and "I23A" for EID.
  const std::string tail =
      std::to_string(ver.kind) + std::to_string(ver.family) + ver.subVersion;
  const std::string emuEos = "S" + tail, emuEid = "I" + tail;
  const std::string loadedEos = sub(ver.versionText, 4, 3);
  // The loaded EID version comes from the target id at the same positions; an empty id gives an
  // empty string.
  const std::string loadedEid = sub(target, 4, 3);
  const std::string family = upper(settings.family);
  std::string eosVer = settings.eosVer, eidVer = settings.eidVer;
  // The last character of the project family is used, else character 3 of the emulator's version
  // text.
  char familyDigit = !family.empty() ? family.back() : ver.versionText[3];

  const bool devicePrefix = device_ && !device_->eosPrefix.empty();
  bool eosCurrent = false, eidCurrent = false;
  if (devicePrefix) {
    eosPrefix_ = device_->eosPrefix;
    eidPrefix_ = device_->eidPrefix;
    // A file is current only when the device prefix matches the emulator's (ignoring case) and the
    // loaded version equals the wanted one.
    eosCurrent = upper(eosPrefix_) == emuEos && loadedEos == eosVer;
    eidCurrent = upper(eidPrefix_) == emuEid && loadedEid == eidVer;
  } else {
    // The newest files of the emulator's prefixes give prefix and version.
    auto newest = [&](const std::string& prefix, std::string& outPrefix, std::string& outVer) {
      auto names = ListMatching(settings.systemDir, prefix + "???.dat");
      if (names.empty()) return;
      outPrefix = names.back().substr(0, 5);
      outVer = names.back().substr(5, 3);
    };
    eosPrefix_.clear();
    eidPrefix_.clear();
    newest(emuEos, eosPrefix_, eosVer);
    newest(emuEid, eidPrefix_, eidVer);
    // With no family, only the EID is handled and the EOS is never loaded. If the target already
    // reports an EID, nothing is sent and true is returned.
    if (family.empty()) {
      // No family and no device prefixes: any EID in the emulator will do,
      // else the newest EID file of the emulator's prefix is loaded.
      bool ok = true;
      if (target.empty()) {
        auto names = ListMatching(settings.systemDir, emuEid + "???.dat");
        if (names.empty()) {
          message("error", "EID file not found...", PromptIcon::Error);
          ok = false;
        } else {
          eidPrefix_ = names.back().substr(0, 5);
          systemFilesLoaded_ = true;
          // The version passed is the family digit plus three version characters, the form
          // DownloadEid reads from its second character on.
          ok = DownloadEid(std::string(1, ver.versionText[3]) + names.back().substr(5, 3));
          if (!ok) message("error", "EID file download error...", PromptIcon::Error);
        }
      }
      return ok;
    }
    // The EOS is current when the first four characters of the version text equal the family.
    eosCurrent = sub(ver.versionText, 0, 4) == family && loadedEos == eosVer;
    eidCurrent = !target.empty() && startsWith(target, family) && loadedEid == eidVer;
  }

  const std::string fam(1, familyDigit);
  bool ok = true;
  // Both files are current, so nothing is sent and systemFilesLoaded_ stays false.
  if (eosCurrent && eidCurrent) {
    ok = true;
  } else if (eosCurrent) {
    systemFilesLoaded_ = true;
    ok = DownloadEid(fam + eidVer);
    if (!ok) message("error", "EID file download error...", PromptIcon::Error);
  } else {
    systemFilesLoaded_ = true;
    ok = DownloadEos(fam + eosVer) && DownloadEid(fam + eidVer);
  }
  return ok;
}

// A frame with just the command and a 0x00 byte is sent up to `attempts` times. Sending stops
// early with false once command activity is cleared.
bool Startup::sendSystemFrame(std::uint8_t command, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    if (!link_.commandActive()) return false;
    if (link_.SendFrame(EmulatorLink::BuildFrame(0, 0, command, {0x00}))) return true;
  }
  return false;
}

bool Startup::DownloadEos(const std::string& version) {
  const bool cirro = Capabilities(link_.model()).wideSystemFiles;
  std::string path;
  // The five-character prefix plus version characters 1..3 is tried first: version "3105" looks
  // for prefix + "105.Dat". Then "EOS3105.Dat", or "EOS63105.Dat" on wide-system-file models, is
  // tried.
  if (eosPrefix_.size() == 5 && version.size() >= 4)
    path = findSystemFile(eosPrefix_ + version.substr(1, 3) + ".Dat");
  if (path.empty()) path = findSystemFile((cirro ? "EOS6" : "EOS") + version + ".Dat");
  if (path.empty()) {
    message("error", "Can not find EOS file...", PromptIcon::Error);
    return false;
  }
  // Com.Dat must be present because it is sent before the EOS.
  const std::string com = findSystemFile("Com.Dat");
  if (com.empty()) {
    message("error", "Can not find \"Com.Dat\" file in " + settings.systemDir,
            PromptIcon::Error);
    return false;
  }
  // onSystemLoad(true) here is always paired with onSystemLoad(false) below, on failure too.
  if (onSystemLoad) onSystemLoad(true);
  ActiveScope scope(link_);
  auto attempt = [&](int n, const std::function<bool()>& step) {
    for (int i = 0; i < n; ++i) {
      if (!link_.commandActive()) return false;
      if (step()) return true;
    }
    return false;
  };
  // The order is Com.Dat, then the begin frame, the EOS image and the end frame, each with its own
  // retry count. The && stops at the first step that fails.
  bool ok = attempt(3, [&] { return DownloadImage(com, kKindComDat); }) &&
            sendSystemFrame(wire::kCmdSystemBegin, 3) &&
            attempt(10, [&] { return DownloadImage(path, kKindEos); }) &&
            sendSystemFrame(wire::kCmdSystemEnd, 10);
  // The pause after the end frame happens only when the download succeeded.
  if (ok) link_.Pause(link_.pauses().systemEndMs);
  if (onSystemLoad) onSystemLoad(false);
  if (!ok) message(link_.applicationTitle(), "EOS file download fail...", PromptIcon::Error);
  return ok;
}

bool Startup::DownloadEid(const std::string& version) {
  const bool cirro = Capabilities(link_.model()).wideSystemFiles;
  std::string path;
  // The names are looked up the same way as for the EOS, with the EID prefix and "EID"/"EID6".
  if (eidPrefix_.size() == 5 && version.size() >= 4)
    path = findSystemFile(eidPrefix_ + version.substr(1, 3) + ".Dat");
  if (path.empty()) path = findSystemFile((cirro ? "EID6" : "EID") + version + ".Dat");
  if (path.empty()) {
    message("error", "Can not find EID file!!!\r\nConfirm project information.",
            PromptIcon::Error);
    return false;
  }
  if (onSystemLoad) onSystemLoad(true);
  ActiveScope scope(link_);
  bool ok = false;
  // Up to three tries, ended early once command activity is cleared.
  for (int i = 0; i < 3 && !ok && link_.commandActive(); ++i) ok = DownloadImage(path, kKindEid);
  if (onSystemLoad) onSystemLoad(false);
  if (!ok) message(link_.applicationTitle(), "EID file download fail...", PromptIcon::Error);
  return ok;
}

// ---------------------------------------------------------------- clock and memories

bool Startup::clockFits() {
  if (settings.clockKHz < 1) {
    message(link_.applicationTitle(), "The target clock must be at least 1 kHz.",
            PromptIcon::Error);
    return false;
  }
  // The Dorn clock frame carries the clock in kHz in two bytes.
  if (Capabilities(link_.model()).directClock && settings.clockKHz > 65535) {
    message(link_.applicationTitle(),
            "The target clock of " + std::to_string(settings.clockKHz) +
                " kHz is above 65535 kHz, the highest the Dorn emulator can be given.",
            PromptIcon::Error);
    return false;
  }
  return true;
}

bool Startup::SetClock() {
  // Models without a clock command succeed without the range check.
  if (!Capabilities(link_.model()).clockCommand) return true;
  if (!clockFits()) return false;
  ActiveScope scope(link_);
  return link_.SetClock(settings.clockKHz).ok();
}

bool Startup::InitMemoryBank(int bank) {
  ActiveScope scope(link_);
  return initBankTelling(link_, prompts_, bank);
}

// ---------------------------------------------------------------- download

bool Startup::DownloadImage(const std::string& path, int kind) {
  // The file is packed before anything is sent. For banked program images, bank 0 is selected
  // before and after the lines. Flash downloads erase and enable the flash first and always
  // disable it again, fail() included.
  const int model = link_.model();
  const bool cirro = Capabilities(model).bankedProgram;
  const bool program = IsProgramKind(kind);
  const bool flash = flashOn(kind);

  PackResult packed;
  if (!packImage(path, kind, packed)) return false;
  const std::vector<PreparedLine>& lines = packed.lines;

  ActiveScope scope(link_);
  if ((kind == kKindSessionImage || kind == kKindOtpImage) && !prepareEmulator(kind)) return false;

  // The last line index, used as the progress maximum: 0 for an empty or one-line image.
  const int maximum = std::max<int>(0, static_cast<int>(lines.size()) - 1);
  if (program && cirro && !link_.SelectBank(0)) return false;

  std::unique_ptr<RegisterAccess> regs;
  // Register access exists only for flash with a device. Without one, regs stays null and
  // eraseAndEnableFlash fails.
  if (flash && device_) regs = std::make_unique<RegisterAccess>(link_, *device_, settings.family, NotifyThrough(prompts_));
  auto fail = [&] {
    if (flash && regs) regs->FlashDisable();
    return false;
  };

  if (flash && !eraseAndEnableFlash(regs.get())) return fail();

  if (!sendLines(lines, kind, maximum, regs.get())) return fail();
  if (program && cirro && !link_.SelectBank(0)) return fail();
  if (flash && regs) regs->FlashDisable();
  // Progress always ends at 100%.
  if (program && onProgress) onProgress(maximum, maximum, 100);
  if (onStatus) {
    char b[32];
    // The time sendLines measured, shown with three decimals, for example "1.250 sec".
    std::snprintf(b, sizeof b, "%.3f sec", stats_.seconds);
    onStatus(b);
  }
  return true;
}

// Reads and checks the image, then packs it into frames; false after the message.
bool Startup::packImage(const std::string& path, int kind, PackResult& packed) {
  const bool cirro = Capabilities(link_.model()).bankedProgram;
  const bool program = IsProgramKind(kind);
  const bool flash = flashOn(kind);
  const std::string title = link_.applicationTitle();

  // Flash debug without flash speed is refused before the file or the emulator is touched.
  if (kind == kKindSessionImage && settings.flashDebug && !settings.flashSpeed) {
    message(title, "Flash debug without flash speed needs the flash loader, which this "
                   "version does not provide. Turn on flash speed.",
            PromptIcon::Error);
    return false;
  }
  if (FindFileNoCase(path).empty()) {
    message("Error", "Can not find \"" + path + "\" file", PromptIcon::Error);
    return false;
  }
  // The file is read and checked before the emulator is touched, so a refused
  // file leaves the emulator's memories as they were.
  HexReadResult rr = program ? ReadProgramImage(FindFileNoCase(path), cirro)
                             : ReadSystemFile(FindFileNoCase(path));
  if (!rr.ok) {
    message("Error", rr.error, PromptIcon::Error);
    return false;
  }
  for (const auto& w : rr.warnings) warn(w);

  PackOptions po;
  po.kind = kind;
  po.cirro = cirro;
  po.flashDebug = flash;
  // Program images get a limit of 208 and others KindLimit(kind); flash debug replaces it with the
  // sector size.
  po.limit = program ? 208 : KindLimit(kind);
  if (flash) {
    const std::uint32_t sector = device_ ? device_->sectorSize : 0;
    // The sector must be a power of two from 1 to 1024. 512 passes, while 768 fails (768 & 767 is
    // 512) and so do 0 and 2048.
    if (sector == 0 || (sector & (sector - 1)) != 0 || sector > 1024) {
      message(title, "Flash debug needs the flash sector size of the device (SECTOR in its "
                     "device description).",
              PromptIcon::Error);
      return false;
    }
    po.limit = sector;
  }
  if (device_) {
    po.eepromStart = device_->eepromStart;
    po.eepromEnd = device_->eepromEnd;
    po.extStart = device_->extStart;
    po.extEnd = device_->extEnd;
  }
  // Program records pass through OrderProgramImage before packing.
  packed = PackRecords(program ? OrderProgramImage(rr.records) : rr.records, po);
  // Bytes above 64 KB only cause a warning; the download goes on.
  if (packed.skippedAbove64K)
    warn(path + ": " + std::to_string(packed.skippedAbove64K) +
         " bytes above 64 KB were not sent (only the Cirro model has more program memory)");
  return true;
}

// The clock, the memory fills, the monitor and the highest address before a
// session or OTP image.
bool Startup::prepareEmulator(int kind) {
  const int model = link_.model();
  const bool cirro = Capabilities(model).bankedProgram;
  const std::string title = link_.applicationTitle();
  auto special = std::find_if(settings.specialClockDevices.begin(),
                              settings.specialClockDevices.end(), [&](const std::string& d) {
                                // Device names are compared ignoring case.
                                return upper(d) == upper(settings.device);
                              });
  if (settings.flashDebug && kind == kKindSessionImage &&
      special != settings.specialClockDevices.end()) {
    // For a flash-debug session image of a listed device, a fixed clock is used: 400 for the first
    // two entries of the list and 7000 for later ones. The project clock is not checked in that
    // case.
    const int fixed = special - settings.specialClockDevices.begin() < 2 ? 400 : 7000;
    // This failure returns without a message, unlike the project-clock case below.
    if (!link_.SetClock(fixed)) return false;
  } else if (Capabilities(model).clockCommand) {
    if (!clockFits()) return false;
    if (!link_.SetClock(settings.clockKHz)) {
      message(title, "Clock initial error!", PromptIcon::Error);
      return false;
    }
  }
  // On Cirro the fills cover all four banks.
  if (!initBankTelling(link_, prompts_, 4) || !initBankTelling(link_, prompts_, 5)) return false;
  if (cirro && !link_.SelectBank(0)) return false;
  if (!link_.LoadMonitor()) {
    message(title, "Monitor program load error!", PromptIcon::Error);
    return false;
  }
  // Only models with the command set the highest address.
  if (Capabilities(model).maxAddressCommand && !link_.SetMaxAddress()) {
    message(title, "Set max address error!", PromptIcon::Error);
    return false;
  }
  return true;
}

// Puts the target in flash mode, erases and enables its flash.
bool Startup::eraseAndEnableFlash(RegisterAccess* regs) {
  // Only the erase and the enable decide: programming a flash whose erase or
  // enable failed leaves it in an unknown state. The other replies stay
  // unchecked, since emulators differ in what they answer to them.
  link_.SendFrame(
      EmulatorLink::BuildFrame(0x01, 0x00, wire::kCmdWriteAttributes, {0x10}));
  // The 50 ms pauses separate the unchecked steps.
  link_.Pause(50);
  link_.SetClockRange(1, eosPrefix_);
  link_.Pause(50);
  link_.ResetTarget();
  link_.Pause(50);
  link_.StepTarget(true);
  link_.Pause(50);
  // A null regs counts as a failed erase.
  if (!regs || !regs->FlashErase()) return false;
  // The flash is given 1000 ms after the erase before it is enabled.
  link_.Pause(1000);
  if (!regs->FlashEnable()) return false;
  link_.Pause(50);
  return true;
}

// Sends the packed lines, with the bank selections of a Cirro program and the
// progress; the figures go to stats_.
bool Startup::sendLines(const std::vector<PreparedLine>& lines, int kind, int maximum,
                        RegisterAccess* regs) {
  const bool cirro = Capabilities(link_.model()).bankedProgram;
  const bool program = IsProgramKind(kind);
  const bool flash = flashOn(kind);
  link_.Pause(link_.pauses().downloadStartMs);
  // Figures from an earlier download are cleared, and seconds is set only when every line was
  // sent.
  stats_ = {};
  const bool serialAcks = !link_.isUsb();
  const auto t0 = std::chrono::steady_clock::now();
  int shownPercent = -1;
  if (program && onProgress) onProgress(0, maximum, 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PreparedLine& l = lines[i];
    // Events are processed before each attribute frame.
    if (l.command == wire::kCmdWriteAttributes) link_.waiter().processEvents();
    // Extended-segment lines are never sent. On banked models they select the bank from the high
    // nibble of their first data byte, so {0x20, 0x00} selects bank 2 and data of another length
    // selects bank 0.
    if (program && l.type == rec::kExtSegment) {
      if (cirro && !link_.SelectBank(static_cast<std::uint8_t>(l.data.size() == 2 ? l.data[0] >> 4 : 0)))
        return false;
      continue;
    }
    if (l.data.empty()) continue;
    // In flash mode, the sector registers are set before each external write.
    if (flash && l.command == wire::kCmdWriteExternal && regs)
      regs->WriteSectorRegisters(l.address);
    if (!link_.commandActive()) return false;
    const Bytes frame = l.Frame();
    const auto sent = std::chrono::steady_clock::now();
    if (!link_.SendFrame(frame)) {
      link_.waiter().processEvents();
      return false;
    }
    stats_.frames++;
    stats_.frameSeconds.push_back(
        std::chrono::duration<float>(std::chrono::steady_clock::now() - sent).count());
    stats_.dataBytes += l.data.size();
    // The start byte goes with the frame on a serial line, and the ';' with the acknowledgement.
    stats_.wireBytes +=
        frame.size() + (serialAcks ? 1 + wire::kSerialAck.size() : wire::kUsbAck.size());
    // EEPROM lines wait for a 7-byte reply, and a short reply ends the download.
    if (l.eeprom) {
      if (link_.ReadReply(7, WaitPolicy::Framed, 20).size() != 7) return false;
      stats_.wireBytes += 7;
    }
    if (program && onProgress && maximum > 0) {
      const int percent = static_cast<int>(i * 100 / static_cast<std::size_t>(maximum));
      if (percent != shownPercent) {
        shownPercent = percent;
        onProgress(static_cast<int>(i), maximum, percent);
        link_.waiter().processEvents();
      }
    }
  }
  stats_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return true;
}

// ---------------------------------------------------------------- data files

bool Startup::LoadDataFile(const std::string& path, int mode, std::uint32_t base, bool byAddress) {
  std::vector<kor::hex::LineResult> lines;
  std::string err;
  const std::string real = FindFileNoCase(path);
  // An unreadable file gets the same message as a missing one.
  if (real.empty() || !ReadHexFile(real, lines, &err)) {
    message("Error", "Can not find \"" + path + "\" file", PromptIcon::Error);
    return false;
  }
  struct Run {
    std::uint32_t address;
    Bytes data;
  };
  std::vector<Run> runs;
  std::uint32_t upperBase = 0, offset = 0;
  for (const auto& l : lines) {
    const std::string where = path + " line " + std::to_string(l.lineNumber);
    // One bad line stops the load before anything is sent.
    if (l.status != kor::hex::LineStatus::Ok) {
      message("Warning", where + ": " + kor::hex::statusText(l.status), PromptIcon::Warning);
      return false;
    }
    const auto& r = l.record;
    // Lines after the end record are ignored.
    if (r.type == rec::kEnd) break;
    // Attributes and start addresses (03, 05) are no data.
    if (r.type == rec::kAttr || r.type == 0x03 || r.type == 0x05) continue;
    if (r.type == rec::kExtSegment || r.type == rec::kExtLinear) {
      // The two data bytes are big-endian. A segment value is shifted by 4 and a linear value by
      // 16, so segment 0x1000 gives 0x10000; other data lengths give 0.
      const std::uint32_t v = r.data.size() == 2 ? (r.data[0] << 8 | r.data[1]) : 0;
      upperBase = r.type == rec::kExtSegment ? v << 4 : v << 16;
      continue;
    }
    if (r.type != rec::kData && r.type != rec::kCode) {
      message("Warning", "Unknown file format!", PromptIcon::Information);
      return false;
    }
    if (r.data.empty()) continue;
    std::uint32_t a = upperBase + r.address;
    // In mode 1 the addresses are moved by base. With byAddress they keep their spacing; without
    // it, records are laid one after another in file order. For example, base 0x100 with 16-byte
    // records at 0 and 0x80 gives 0x100 and 0x110. offset counts data bytes in every mode.
    if (mode == 1) a = byAddress ? base + a : base + offset;
    offset += static_cast<std::uint32_t>(r.data.size());
    // A record that continues the previous one is merged into its run.
    if (!runs.empty() && runs.back().address + runs.back().data.size() == a)
      runs.back().data.insert(runs.back().data.end(), r.data.begin(), r.data.end());
    else
      runs.push_back({a, r.data});
  }
  // Nothing is sent when part of the file cannot be loaded.
  for (const auto& run : runs) {
    // A run reaching past 0x10000 refuses the whole file. A 32-byte run at 0xFFF0 is reported at
    // 10000, the first address above FFFF.
    if (run.address + run.data.size() > 0x10000) {
      const std::uint32_t first = std::max<std::uint32_t>(run.address, 0x10000);
      message("Warning",
              path + ": data at " + hexWord(first, 5) +
                  " lies above address FFFF and cannot be loaded; nothing was loaded.",
              PromptIcon::Warning);
      return false;
    }
  }
  ActiveScope scope(link_);
  for (const auto& run : runs) {
    for (std::uint32_t a = run.address, end = run.address + static_cast<std::uint32_t>(run.data.size());
         a < end;) {
      // Chunks end at 32-byte boundaries: from 0x1234 to 0x1260, they are 0x1234..0x1240 and
      // 0x1240..0x1260.
      const std::uint32_t next = std::min<std::uint32_t>((a & ~31u) + 32, end);
      PreparedLine p;
      // The check above keeps every address within 16 bits.
      p.address = static_cast<std::uint16_t>(a);
      p.eeprom = mode == 1;
      // Mode 1 uses the memory command and needs a 7-byte reply; other modes use external writes
      // without one.
      p.command = mode == 1 ? wire::kCmdMemory : wire::kCmdWriteExternal;
      p.data.assign(run.data.begin() + (a - run.address), run.data.begin() + (next - run.address));
      bool sent = false;
      // Each chunk gets up to three tries, and the load stops at the first chunk that cannot be
      // sent.
      for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
        if (!link_.commandActive()) return false;
        sent = link_.SendFrame(p.Frame()) &&
               (mode != 1 || link_.ReadReply(7, WaitPolicy::Framed, 20).size() == 7);
      }
      if (!sent) return false;
      a = next;
    }
  }
  return true;
}

// ---------------------------------------------------------------- session

SessionResult Startup::StartSession(const std::string& image, bool download) {
  SessionResult res;
  const std::string commError =
      "Communication error.\r\nCheck your commport(" + link_.portSettings.portName + ")...";
  // A port that is already open is used as it is.
  if (!link_.portOpen() &&
      !ShowNotices(prompts_, link_.applicationTitle(), link_.OpenLink())) {
    message("error", commError, PromptIcon::Error);
    return res;
  }
  const int detected = DetectEmulator();
  if (detected == kDetectNoAnswer) {
    message("error", commError, PromptIcon::Error);
    return res;
  }
  if (detected == kDetectOtherModel) {
    message("Warning", "Emulator is different from setting...", PromptIcon::Warning);
    return res;
  }
  if (Capabilities(link_.model()).systemFiles) {
    if (!PrepareSystemFiles()) return res;
    // Reported only for models with system files.
    res.systemFilesLoaded = systemFilesLoaded_;
  }
  ActiveScope scope(link_);
  if (Capabilities(link_.model()).targetVcc && !link_.SetTargetVcc(settings.targetVcc)) {
    message(link_.applicationTitle(), "Target supply set error!", PromptIcon::Error);
    return res;
  }
  if (download) {
    if (FindFileNoCase(image).empty()) {
      message("Error", "Can not find \"" + image + "\" file", PromptIcon::Error);
      return res;
    }
    if (!DownloadImage(image, kKindSessionImage)) {
      message(link_.applicationTitle(), "Download fail...", PromptIcon::Error);
      return res;
    }
    res.downloaded = true;
  }
  // The clock is checked whether or not an image was downloaded.
  if (!clockFits()) return res;
  link_.SetClockRange(settings.clockKHz, eosPrefix_);
  link_.SetFlashDebug(settings.flashDebug);
  link_.Pause(link_.pauses().sessionResetMs);
  // A failed reset reads as -1, so any negative pc means failure.
  const int pc = link_.ResetAndStep(settings.clockKHz).value_or(-1);
  if (pc < 0) {
    message(link_.applicationTitle(), "Reset fail...", PromptIcon::Error);
    return res;
  }
  res.pc = pc;
  // ok is set only after every step has passed.
  res.ok = true;
  return res;
}

}  // namespace tarvik
