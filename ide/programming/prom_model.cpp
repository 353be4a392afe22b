/*
 * Drives the PROM programming dialog. Show decides which operations are offered, based on whether
 * a program has been downloaded, and presets the end address from the project's device.
 * SelectOperation and AddressEdited react to the user's edits, and Ok hands the checked range to
 * RunOperation. RunOperation sends download and save to their helpers and sends every operation
 * with a PROM operation code to program. program checks the pod files, sends the preparation and
 * the command frame, then opens the status window. functionsEnabled_ and operation_ are shared by
 * Show, onlyDownload and download and decide what enabled reports.
 */
#include "ide/programming/prom_model.h"

#include <cctype>
#include <filesystem>

#include "ide/session/hexprep.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/part_number.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {

// Label and pattern pairs for the file dialogs; both the download and the memory save use this one
// filter.
constexpr const char* kFilter = "Hex file(*.hex)|*.hex|Obj file(*.obj)|*.obj|All file(*.*)|*.*";
// The clock value the programmer's download takes.
constexpr int kPromDownloadClock = 2;

}  // namespace

// New naming reads the seventh character as a hexadecimal size code, upper- or lower-case; old
// naming reads the last two characters as decimal Kbytes. Names too short, or with a character
// outside those ranges, give 0.
std::uint32_t RomSizeKbytes(const std::string& deviceName) {
  if (IsNewPartNumber(deviceName)) {
    if (deviceName.size() < 7) return 0;
    // Indexed by the code digit's value, so 'A' picks index 10 and gives 48 Kbytes, and '9' gives
    // 32.
    static constexpr std::uint32_t kSizes[16] = {0, 1, 2, 12, 4, 16, 6, 24, 8, 32, 48, 64, 96, 128, 192, 256};
    const int c = std::toupper(static_cast<unsigned char>(deviceName[6]));
    if (c >= '0' && c <= '9') return kSizes[c - '0'];
    if (c >= 'A' && c <= 'F') return kSizes[c - 'A' + 10];
    return 0;
  }
  if (deviceName.size() < 2) return 0;
  // Two decimal digits, so old names give at most 99 Kbytes; for example a name ending in "32"
  // gives 32.
  const char a = deviceName[deviceName.size() - 2], b = deviceName.back();
  if (!std::isdigit(static_cast<unsigned char>(a)) || !std::isdigit(static_cast<unsigned char>(b))) return 0;
  return static_cast<std::uint32_t>((a - '0') * 10 + (b - '0'));
}

std::string PromEndAddressText(const std::string& deviceName) {
  const std::uint32_t k = RomSizeKbytes(deviceName);
  if (k == 0) return {};
  // Computed in 64 bits from Kbytes; for example 256 gives 262143, shown with 6 digits as
  // "03FFFF", and 32 gives 32767, shown as "7FFF".
  const std::uint64_t end = std::uint64_t(k) * 1024 - 1;
  const int digits = k <= 64 ? 4 : k <= 16 * 1024 ? 6 : 8;
  return HexText(static_cast<std::uint32_t>(end), digits);
}

PromModel::PromModel(ProgrammingContext& ctx) : ProgDialogModel(ctx, "PROM Programming", kOpProgram) {
  functionsEnabled_ = true;
  // Kept until Show finds a size in the project's device name.
  startText = "0", endText = "1FFF";  // addresses up to "03FFFF"
}

std::string PromModel::FunctionCaption(int op) {
  switch (op) {
    case kOpCopy: return "Cop&y";
    case kOpProgram: return "Pro&gram";
    case kOpVerifyMemory: return "Verify &memory checksum";
    case kOpVerifyDevice: return "&Verify PROM checksum";
    case kOpDownload: return "&Download file";
    case kOpSave: return "Memory save to &file";
    default: return {};
  }
}

std::string PromModel::StatusTitle(int op) {
  switch (op) {
    case kOpCopy: return "Copy PROM to Emulator";
    case kOpProgram: return "Programming";
    case kOpVerifyMemory: return "Verify memory checksum";
    case kOpVerifyDevice: return "Verify PROM checksum";
    default: return {};
  }
}

std::string PromModel::ErrorText(int op) {
  switch (op) {
    case kOpCopy: return "Copy error...";
    case kOpProgram: return "Programming error...";
    case kOpVerifyMemory: return "Verify memory checksum error...";
    case kOpVerifyDevice: return "Verify PROM checksum error...";
    default: return {};
  }
}

// Download and save stay available at all times. Every other function also needs the functions
// switched on and an operation code from PromOperationCode, so functions without a code stay
// greyed.
bool PromModel::enabled(int op) const {
  if (op == kOpDownload || op == kOpSave) return true;
  return functionsEnabled_ && PromOperationCode(op) >= 0;
}

// Selects Download together with disabling the rest, so operation_ never rests on a function that
// enabled rejects.
void PromModel::onlyDownload() {
  functionsEnabled_ = false;
  operation_ = kOpDownload;
}

// Runs on each showing. Without a downloaded program only download and save remain. A device name
// that gives no size leaves the previous end address in place.
void PromModel::Show() {
  if (ctx_.services.ProgramDownloaded()) functionsEnabled_ = true, operation_ = kOpProgram;
  else onlyDownload();
  if (ctx_.project && ctx_.project->IsOpen() && !ctx_.project->device.empty()) {
    const std::string end = PromEndAddressText(ctx_.project->device);
    if (!end.empty()) endText = end;
  }
  changed();
}

// Disabled operations are ignored, so the selection cannot move onto a greyed function.
void PromModel::SelectOperation(int op) {
  if (!enabled(op)) return;
  operation_ = op;
  changed();
}

// An address that does not parse also resets the panel, as does any edit made before a memory
// checksum was verified.
void PromModel::AddressEdited() {
  const auto s = ParseHexAddress(startText), e = ParseHexAddress(endText);
  if (!rangeVerified_ || !s || !e || *s != checksumStart_ || *e != checksumEnd_) {
    checksumText = "Check sum :";
    changed();
  }
}

// Models without system files pass at once. Otherwise the emulator must answer, and the first four
// characters of the target id must equal those of the emulator's version text. On a mismatch the
// outcome carries what LoadPodFiles returned for that id.
ProgOutcome PromModel::PodCheck() {
  EmulatorLink& link = ctx_.link;
  if (!Capabilities(link.model()).systemFiles) return ProgOutcome::Ok();  // no pod files to check
  if (Status found = ctx_.services.DetectEmulator(); !found)
    return RefuseWith(ctx_.prompts, "error", "Communication error...", PromptIcon::Error, std::move(found));
  std::string id, eos;
  {
    CommandScope scope(link);
    // A failed read yields an empty id, which the length check below turns into the communication
    // error.
    id = link.ReadTargetId().value_or({});
    const Result<EmulatorVersionReply> v = link.QueryEmulatorVersion();
    if (v) eos = v->versionText;
  }
  if (id.size() < 4 || eos.size() < 4)
    return RefuseWith(ctx_.prompts, "error", "Communication error...", PromptIcon::Error);
  if (id.compare(0, 4, eos, 0, 4) == 0) return ProgOutcome::Ok();
  // Refused either way: only the download is offered now.
  return ProgOutcome::Refused({}, LoadPodFiles(id));
}

// The callback clears the invalid-field mark before each check; download uses no address range, so
// its addresses are not checked.
ProgOutcome PromModel::Ok() {
  return RunOk([this](int op, std::uint32_t& start, std::uint32_t& end) {
    invalidField = Field::None;
    return op == kOpDownload ? ProgOutcome::Ok() : checkAddresses(start, end);
  });
}

ProgOutcome PromModel::RunOperation(int op, std::uint32_t start, std::uint32_t end) {
  switch (op) {
    case kOpDownload: return download();
    case kOpSave: return SaveMemory(kFilter, start, end);
    // Operations without a PROM operation code are refused without touching the emulator.
    default: return PromOperationCode(op) >= 0 ? program(op, start, end) : ProgOutcome::Refused();
  }
}

ProgOutcome PromModel::program(int op, std::uint32_t start, std::uint32_t end) {
  EmulatorLink& link = ctx_.link;
  // A refusal from PodCheck, including the pod-file case, is returned as it is.
  if (ProgOutcome pod = PodCheck(); !pod) return pod;
  {
    CommandScope scope{link};
    ProgrammerBytes& b = PromBytes();
    // The preparation is sent with this supply value. The value is then changed before the job
    // copies the bytes, so the status run carries the second value, not this one.
    b.vpp = eeprom ? 255 : 71;
    if (Status prepared = SendPreparation(link, b.vcc, b.vpp); !prepared) {
      ProgOutcome o = RefuseWith(ctx_.prompts, "Error", "Initializes PROM error...", PromptIcon::Error);
      // The outcome keeps the failing status of the preparation in place of the one RefuseWith
      // set.
      o.status = std::move(prepared);
      return o;
    }
    b.vpp = eeprom ? 255 : 68;
    const Bytes frame = PromCommandFrame(op, static_cast<std::uint16_t>(start),
                                         static_cast<std::uint16_t>(end), eeprom, pageType, b.vcc);
    if (Status taken = SendProgrammingFrame(link, frame); !taken) {
      // The frame may have reached the part although it was not acknowledged.
      ProgOutcome o = RefuseWith(ctx_.prompts, "Error", ErrorText(op), PromptIcon::Error);
      o.status = std::move(taken);
      o.sent = true;
      return o;
    }
    // The range is recorded only once a memory-checksum frame was accepted, so AddressEdited
    // compares edits against a range that was actually sent.
    if (op == kOpVerifyMemory) checksumStart_ = start, checksumEnd_ = end, rangeVerified_ = true;
    StatusJob job;
    job.op = op;
    job.start = start;
    job.end = end;
    job.prom = true;
    job.memoryType = eeprom ? kMemEeprom : kMemEprom;
    job.beep = ctx_.env.beepFlag;
    job.bytes = b;
    RunStatus(job, StatusTitle(op));
  }
  // Reached after the command scope has ended, once the status run has returned.
  return Finished(op);
}

// On failure the outcome is returned with the dialog's state unchanged. On success the caption
// names the file, all functions are enabled with Program selected, and the memory view is reloaded
// only while it is shown.
ProgOutcome PromModel::download() {
  std::string path;
  ProgOutcome o = DownloadHexFile(ctx_, kFilter, kKindSessionImage, [this] {
    // The clock settings are written to the project only when one is attached; the value is
    // returned to the download either way.
    if (ctx_.project) ctx_.project->clockType = 0, ctx_.project->clockValue = kPromDownloadClock;
    return kPromDownloadClock;
  }, &path, "hex");
  if (!o) return o;
  caption = "PROM Programming - " + path;
  functionsEnabled_ = true;
  operation_ = kOpProgram;
  if (memoryShown_) memory.Reload();
  changed();
  return o;
}

}  // namespace tarvik
