/*
 * The OTP/MTP programming dialog's model picks a programmer device from the installed list, turns
 * its address range and supplies into the dialog's texts and the programmer's supply codes,
 * decides which operations are offered, and runs the chosen one. Show() comes first: it loads the
 * devices, restores a chosen one and decides whether only the download is offered. Ok() checks the
 * operation in a callback passed to RunOk, and RunOperation dispatches download, save or a
 * programming frame. The device chosen at Close() is kept for the next Show() in the same process.
 */
#include "ide/programming/otp_model.h"

#include <cstdio>
#include <filesystem>

#include "ide/session/hexprep.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"
#include "ide/prompts/prompts.h"

namespace tarvik {

namespace {

// The device chosen last in this run of the program.
std::string& lastDevice() {
  // A function-local static, shared by every OtpModel for the life of the process; it stays empty
  // until Close() stores a name, and ForgetLastDevice() empties it again.
  static std::string name;
  return name;
}

std::string voltsText(const char* label, double v) {
  char buf[32];
  // One decimal after the point: label "Vcc : " and 5.0 give "Vcc : 5.0 v".
  std::snprintf(buf, sizeof buf, "%s%3.1f v", label, v);
  return buf;
}

// Pairs of description and pattern, separated by '|'; downloads also accept A18 files, saves do
// not.
constexpr const char* kHexFilter =
    "Hex file(*.hex)|*.hex|A18 file(*.A18)|*.a18|Obj file(*.obj)|*.obj|All file(*.*)|*.*";
constexpr const char* kSaveFilter = "Hex file(*.hex)|*.hex|Obj file(*.obj)|*.obj|All file(*.*)|*.*";

}  // namespace

OtpModel::OtpModel(ProgrammingContext& ctx) : ProgDialogModel(ctx, "OTP/MTP", kOpDownload) {}

const ProgrammerDevice* OtpModel::device() const {
  // An index of -1 (empty list) or out of range yields null, and callers then fall back, e.g.
  // memoryType() to kMemOtp.
  if (deviceIndex_ < 0 || deviceIndex_ >= static_cast<int>(devices_.size())) return nullptr;
  return &devices_[static_cast<std::size_t>(deviceIndex_)];
}

int OtpModel::memoryType() const {
  const ProgrammerDevice* d = device();
  return d ? d->memoryType : kMemOtp;
}

bool OtpModel::enabled(int op) const {
  // Download is always offered. Everything else needs the functions enabled first; erase and hard
  // lock need multi-time memory, smart and LDC need OTP or multi-time, and any other operation
  // needs an entry in the OTP function table.
  if (op == kOpDownload) return true;
  if (!functionsEnabled_) return false;
  const int mt = memoryType();
  switch (op) {
    case kOpEraseMtp:
    case kOpHardLock: return IsMultiTime(mt);
    case kOpSmart:
    case kOpLdc: return mt == kMemOtp || IsMultiTime(mt);
    default: return FindOtpFunction(op) != nullptr;
  }
}

void OtpModel::onlyDownload() {
  // Also hides the memory view, since that view is refused while download is selected.
  functionsEnabled_ = false;
  operation_ = kOpDownload;
  memoryShown_ = false;
}

void OtpModel::setAvailability() {
  functionsEnabled_ = true;
  operation_ = kOpProgram;
}

void OtpModel::Show() {
  // A programmer on USB power needs the adapter for its supplies.
  powerAdapterVisible = Capabilities(ctx_.link.model()).usb;
  // Until a device is chosen in this run the supplies are the settings' own
  // ("OTP_Vcc", "OTP_Vpp").
  if (lastDevice().empty()) {
    // Only when no device was chosen in this run do the settings' codes stand; applyDevice()
    // overwrites them once a listed device is found.
    OtpBytes().vcc = static_cast<std::uint8_t>(ctx_.env.VccCode());
    OtpBytes().vpp = static_cast<std::uint8_t>(ctx_.env.VppCode());
  }
  if (ctx_.services.ProgramDownloaded()) setAvailability();
  else onlyDownload();
  devices_ = LoadDeviceList(ctx_.installRoot);
  deviceIndex_ = devices_.empty() ? -1 : 0;
  // Matches the upper-cased name against the list; on a hit it sets deviceIndex_ as a side effect
  // (comma operator) and returns true.
  auto find = [&](const std::string& name) {
    if (name.empty()) return false;
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < devices_.size(); ++i)
      if (devices_[i].name == upper) return deviceIndex_ = static_cast<int>(i), true;
    return false;
  };
  // Short-circuit order: the last device of this run, then the project's, then the settings'
  // devName; if none matches, deviceIndex_ stays at 0 (the first device) or -1.
  find(lastDevice()) || (ctx_.project && find(ctx_.project->device)) || find(ctx_.env.devName);
  if (deviceIndex_ >= 0) applyDevice();
  changed();
}

void OtpModel::SelectDevice(int index) {
  if (index < 0 || index >= static_cast<int>(devices_.size())) return;
  deviceIndex_ = index;
  applyDevice();
  changed();
}

void OtpModel::applyDevice() {
  const ProgrammerDevice* d = device();
  if (!d) return;
  // Both addresses become four hex digits, the texts that Ok() later parses for a save.
  startText = HexText(static_cast<std::uint32_t>(d->startAddress), 4);
  endText = HexText(static_cast<std::uint32_t>(d->endAddress), 4);
  // The model maps the device's tenths of a volt to its own codes and to the voltage it will
  // really give, which is what the texts show.
  const SupplyCodes codes = SupplyCodesFor(ctx_.link.model(), d->vccTenths, d->vppTenths);
  OtpBytes().vcc = codes.vccCode;
  OtpBytes().vpp = codes.vppCode;
  vccText = voltsText("Vcc : ", codes.vccShown);
  vppText = voltsText("Vpp : ", codes.vppShown);
  // downloaded_ counts a download made in this dialog, even before the services report one.
  if (downloaded_ || ctx_.services.ProgramDownloaded()) setAvailability();
  else onlyDownload();
  // Stored so that a later Show() finds this device even after ForgetLastDevice().
  ctx_.env.devName = d->name;
}

void OtpModel::SelectOperation(int op) {
  if (!enabled(op)) return;
  operation_ = op;
  if (op == kOpDownload) memoryShown_ = false;
  changed();
}

void OtpModel::Close() {
  if (const ProgrammerDevice* d = device()) lastDevice() = d->name;
}

void OtpModel::ForgetLastDevice() { lastDevice().clear(); }

AutoOptions OtpModel::options() const {
  const EnvironmentSettings& e = ctx_.env;
  return {e.mtpErase, e.readProtection, e.ldcProtection, e.smartOption, e.hardLock};
}

OtpModel::OptionBoxes OtpModel::optionBoxes() const {
  OptionBoxes b;
  const int mt = memoryType();
  // OTP has no erase or hard lock; POTP loses erase, LDC, smart and hard lock, and every other box
  // keeps the struct's default.
  if (mt == kMemOtp) b.erase = b.hardLock = false;
  if (mt == kMemPotp) b.erase = b.ldc = b.smart = b.hardLock = false;
  return b;
}

void OtpModel::StoreOptions(const AutoOptions& o) {
  EnvironmentSettings& e = ctx_.env;
  e.mtpErase = o.mtpErase;
  e.readProtection = o.readProtection;
  e.ldcProtection = o.ldcProtection;
  e.smartOption = o.smartOption;
  e.hardLock = o.hardLock;
}

// "Vie&w memory" is refused while "&Download file" is selected.
bool OtpModel::MemoryViewRefused() const { return operation_ == kOpDownload; }

ProgOutcome OtpModel::PodCheck() {
  // Nothing to check without pod files, or with the emulator's own.
  const ModelCapabilities& caps = Capabilities(ctx_.link.model());
  // No pod check when the model has no system files or carries its own.
  if (!caps.systemFiles || caps.builtInSystemFiles) return ProgOutcome::Ok();
  Prompts& p = ctx_.prompts;
  if (Status found = ctx_.services.DetectEmulator(); !found)
    return RefuseWith(p, "error", "Communication error...", PromptIcon::Error, std::move(found));
  std::string id;
  {
    CommandScope scope(ctx_.link);
    // An empty value on a failed read leaves id too short, so it is refused below as a
    // communication error.
    id = ctx_.link.ReadTargetId().value_or({});
  }
  if (id.size() < 4) return RefuseWith(p, "error", "Communication error...", PromptIcon::Error);
  // The target ID's first four characters must equal the loaded family; otherwise the pod files
  // for this ID are loaded and the operation is still refused.
  if (id.compare(0, 4, ctx_.services.LoadedFamily()) == 0) return ProgOutcome::Ok();
  downloaded_ = false;
  // Refused either way: only the download is offered now.
  return ProgOutcome::Refused({}, LoadPodFiles(id));
}

bool OtpModel::InPartRange(std::uint32_t start, std::uint32_t end) const {
  const ProgrammerDevice* d = device();
  // Without a device every range passes.
  return !d || (start >= static_cast<std::uint32_t>(d->startAddress) &&
                end <= static_cast<std::uint32_t>(d->endAddress));
}

ProgOutcome OtpModel::Ok() {
  return RunOk([this](int op, std::uint32_t& start, std::uint32_t& end) {
    if (op != kOpDownload && op != kOpSave)
      if (ProgOutcome pod = PodCheck(); !pod) return pod;
    if (op == kOpSave) {
      // A save takes the dialog's texts: "0000" to "0FFF" gives 0..0xFFF, while "FFF0" to "0010"
      // is refused as out of range and a non-hex text as not hex.
      const auto s = ParseHexAddress(startText), e = ParseHexAddress(endText);
      if (!s || !e || *e < *s)
        return RefuseWith(ctx_.prompts, "Warning",
                          !s || !e ? "Must be Hex value..." : "Address out of range...", PromptIcon::Warning);
      start = *s, end = *e;
      return ProgOutcome::Ok();
    }
    return op == kOpDownload ? ProgOutcome::Ok() : checkAddresses(start, end);
  });
}

ProgOutcome OtpModel::RunOperation(int op, std::uint32_t start, std::uint32_t end) {
  switch (op) {
    case kOpDownload: return download();
    case kOpSave: return SaveMemory(kSaveFilter, start, end);
    case kOpNothing: return ProgOutcome::Ok();
    default: return program(op, start, end);
  }
}

ProgOutcome OtpModel::program(int op, std::uint32_t start, std::uint32_t end) {
  EmulatorLink& link = ctx_.link;
  const ProgFunction* f = FindOtpFunction(op);
  if (!f) return ProgOutcome::Refused();
  const int mt = memoryType();
  const AutoOptions opts = options();
  {
    CommandScope scope{link};
    // Relies on the order of the operation constants: only operations numbered up to read
    // protection prepare the programmer first.
    if (op <= kOpReadProtect) {
      if (Status prepared = PrepareProgrammer(link, mt, OtpBytes()); !prepared) {
        ProgOutcome o = RefuseWith(ctx_.prompts, "Error", "Initializes OTP error...", PromptIcon::Error);
        o.status = std::move(prepared);
        return o;
      }
    }
    // Auto sends an MTP erase when the memory is multi-time and the erase option is set, otherwise
    // a plain program.
    const int sent = op == kOpAuto ? (IsMultiTime(mt) && opts.mtpErase ? kOpEraseMtp : kOpProgram) : op;
    // The frame carries only 16-bit addresses, so higher bits of start and end are dropped.
    const Bytes frame = OtpCommandFrame(mt, sent, static_cast<std::uint16_t>(start),
                                        static_cast<std::uint16_t>(end), OtpBytes().vcc, OtpBytes().vpp);
    if (Status taken = SendProgrammingFrame(link, frame); !taken) {
      // The frame may have reached the part although it was not acknowledged.
      ProgOutcome o = RefuseWith(ctx_.prompts, "Error", f->error, PromptIcon::Error);
      o.status = std::move(taken);
      o.sent = true;
      return o;
    }
    // A verify keeps its range for the later checksum.
    if (op == kOpVerifyMemory) checksumStart_ = start, checksumEnd_ = end;
    StatusJob job;
    job.op = op;
    job.memoryType = mt;
    job.start = start;
    job.end = end;
    job.options = opts;
    job.beep = ctx_.env.beepFlag;
    job.bytes = OtpBytes();
    RunStatus(job, f->title);
  }
  return Finished(op);
}

ProgOutcome OtpModel::download() {
  std::string path;
  ProgOutcome o = DownloadHexFile(ctx_, kHexFilter, kKindOtpImage, [this] {
    // Without an open project the clock value is 5000; with one, its clock type is reset to 0 and
    // its clock value used.
    if (!ctx_.project || !ctx_.project->IsOpen()) return 5000;
    ctx_.project->clockType = 0;
    return ctx_.project->clockValue;
  }, &path);
  if (!o) return o;
  caption = "OTP Programming - " + path;
  downloaded_ = true;
  setAvailability();
  if (memoryShown_) memory.Reload();
  changed();
  return o;
}

ProgOutcome SaveProgramFile(ProgrammingContext& ctx, const std::string& path, std::uint32_t start,
                            std::uint32_t end, bool& saving) {
  Prompts& p = ctx.prompts;
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // An empty path, or a parent that is not an existing directory, is refused; a bare file name has
  // no parent and passes.
  if (path.empty() || (!parent.empty() && !std::filesystem::is_directory(parent, ec)))
    return RefuseWith(p, "Warning", "Invalid path...", PromptIcon::Warning);
  if (Status found = ctx.services.DetectEmulator(); !found)
    return JudgedOnLink(ctx.link,
                        RefuseWith(p, "error", "Communication error...", PromptIcon::Error, std::move(found)));
  saving = true;
  std::string error;
  const bool ok = SaveProgramRange(ctx.link, path, start, end, &error);
  // Cleared whatever the save returned, and saving is reset before the outcome is judged.
  ctx.link.setCommandActive(false);
  saving = false;
  if (!ok)
    return JudgedOnLink(ctx.link, RefuseWith(p, ctx.link.applicationTitle(), "Memory save fail...\r\n" + error,
                                             PromptIcon::Error));
  return ProgOutcome::Ok();
}

}  // namespace tarvik
